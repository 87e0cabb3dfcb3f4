// Stand-in for the disk-image tool, installed as <root>/usr/bin/hdiutil of a test root. It finds
// its root from its own path (the caller passes no environment) and keeps its state in
// <root>/hdiutil-stand-in:
//   calls     one line a call: the bytes read from standard input, then every argument (the
//             program first), separated by tabs;
//   attached  one line an attached image: image path, disk number, mount folder (tabs);
//   fixture   optional lines "<command or *> <action>" that replace a command's work:
//             "status N [FILE]"  print a failure message (or FILE) and exit with N;
//             "garbage"          print text that is no property list and exit with 0;
//             "answer FILE"      print FILE and exit with 0;
//             "nothing"          print nothing, make nothing, exit with 0.
// "create" and "convert" make their output file; "attach ... -plist" makes the mount folder
// with a marker file in it (the attached volume) and answers the whole disk, then the volume;
// "info -plist" lists what is attached; "detach -force" takes a device or a mount folder.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "StandInToolState.h"

using standintool::SplitTabs;

namespace {

const std::string kToolSuffix = "/usr/bin/hdiutil";

struct Attachment {
    std::string image;
    int disk = 0;
    std::string mountFolder;
};

std::string gState;

std::string ReadAll(std::istream& in) {
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return in ? ReadAll(in) : std::string();
}

void MakeDirs(const std::string& path) {
    for (std::string::size_type slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        mkdir(path.substr(0, slash).c_str(), 0755);
        if (slash == std::string::npos) return;
    }
}

std::vector<Attachment> ReadAttached() {
    std::vector<Attachment> list;
    std::ifstream in(gState + "/" + standintool::kAttachedFile);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> fields = SplitTabs(line);
        if (fields.size() == 3) list.push_back({fields[0], std::stoi(fields[1]), fields[2]});
    }
    return list;
}

void WriteAttached(const std::vector<Attachment>& list) {
    std::ofstream out(gState + "/" + standintool::kAttachedFile, std::ios::trunc);
    for (const Attachment& a : list) out << a.image << '\t' << a.disk << '\t' << a.mountFolder << '\n';
}

std::string Escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else out += c;
    }
    return out;
}

std::string Key(const std::string& key, const std::string& value) {
    return "<key>" + key + "</key><string>" + Escaped(value) + "</string>";
}

// The whole disk (no mount folder) comes first, as the real tool lists it.
std::string SystemEntities(const Attachment& a) {
    std::string disk = "/dev/disk" + std::to_string(a.disk);
    return "<key>system-entities</key><array>"
           "<dict>" + Key("content-hint", "GUID_partition_scheme") + Key("dev-entry", disk) + "</dict>"
           "<dict>" + Key("content-hint", "Apple_HFS") + Key("dev-entry", disk + "s1") +
           Key("mount-point", a.mountFolder) + "</dict></array>";
}

std::string PropertyList(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>" + body +
           "</dict>\n</plist>\n";
}

std::string ArgumentAfter(const std::vector<std::string>& args, const std::string& option) {
    for (size_t i = 1; i + 1 < args.size(); ++i)
        if (args[i] == option) return args[i + 1];
    return std::string();
}

int Fail(const std::string& command, const std::string& why) {
    std::cout << "hdiutil: " << command << " failed - " << why << "\n";
    return 1;
}

int MakeImage(const std::string& output, const std::string& description) {
    std::ofstream out(output, std::ios::binary | std::ios::trunc);
    if (!out) return Fail("create", "cannot write " + output);
    out << description << "\n";
    std::cout << "created: " << output << "\n";
    return 0;
}

int Attach(const std::vector<std::string>& args) {
    const std::string& image = args.back();
    std::string mountFolder = ArgumentAfter(args, "-mountpoint");
    if (access(image.c_str(), F_OK) != 0) return Fail("attach", "No such file or directory");
    if (mountFolder.empty()) return Fail("attach", "no mount point given");
    MakeDirs(mountFolder);
    std::ofstream(mountFolder + "/" + standintool::kVolumeMarker) << image << "\n";
    std::vector<Attachment> list = ReadAttached();
    int next = 1;
    for (const Attachment& a : list) next = std::max(next, a.disk + 1);
    Attachment made{image, next, mountFolder};
    list.push_back(made);
    WriteAttached(list);
    std::cout << PropertyList(SystemEntities(made));
    return 0;
}

int Info() {
    std::string images;
    for (const Attachment& a : ReadAttached())
        images += "<dict>" + Key("image-path", a.image) + SystemEntities(a) + "</dict>";
    std::cout << PropertyList("<key>images</key><array>" + images + "</array>");
    return 0;
}

int Detach(const std::string& target) {
    std::vector<Attachment> list = ReadAttached();
    for (auto it = list.begin(); it != list.end(); ++it) {
        std::string disk = "/dev/disk" + std::to_string(it->disk);
        if (target != disk && target != disk + "s1" && target != it->mountFolder) continue;
        unlink((it->mountFolder + "/" + standintool::kVolumeMarker).c_str());
        list.erase(it);
        WriteAttached(list);
        std::cout << "\"" << disk.substr(5) << "\" ejected.\n";
        return 0;
    }
    return Fail("detach", "No such file or directory");
}

// The fixture's action for command; true when it decided the call (status set).
bool ApplyFixture(const std::string& command, int& status) {
    std::ifstream in(gState + "/" + standintool::kFixtureFile);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string which, action, value;
        words >> which >> action;
        if (which != command && which != "*") continue;
        if (action == "status") {
            words >> status >> value;
            if (value.empty()) std::cout << "hdiutil: " << command << " failed - stand-in failure\n";
            else std::cout << ReadFile(value);
        } else if (action == "garbage") {
            status = 0;
            std::cout << "<plist version=\"1.0\"><dict><key>system-entities</key>\x01 not a list\n";
        } else if (action == "answer") {
            words >> value;
            status = 0;
            std::cout << ReadFile(value);
        } else {
            status = 0;  // "nothing"
        }
        return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    const std::string& self = args[0];
    if (self.size() < kToolSuffix.size() || self.compare(self.size() - kToolSuffix.size(), kToolSuffix.size(), kToolSuffix) != 0)
        return 2;
    gState = self.substr(0, self.size() - kToolSuffix.size()) + "/" + standintool::kStateFolder;
    MakeDirs(gState);

    std::string input = ReadAll(std::cin);
    {
        std::ofstream calls(gState + "/" + standintool::kCallsFile, std::ios::app);
        calls << input.size();
        for (const std::string& arg : args) calls << '\t' << arg;
        calls << '\n';
    }

    std::string command = args.size() > 1 ? args[1] : std::string();
    int status = 0;
    if (ApplyFixture(command, status)) return status;
    if (command == "create" && args.size() == 7)
        return MakeImage(args[6], "image of " + ArgumentAfter(args, "-srcFolder") + " named " +
                                      ArgumentAfter(args, "-volname"));
    if (command == "convert" && args.size() == 7) {
        if (access(args[6].c_str(), F_OK) != 0) return Fail("convert", "No such file or directory");
        return MakeImage(ArgumentAfter(args, "-o"), ArgumentAfter(args, "-format") + " image of " + args[6]);
    }
    if (command == "attach" && args.size() > 2) return Attach(args);
    if (command == "info") return Info();
    if (command == "detach" && args.size() > 2) return Detach(args.back());
    return Fail(command, "unknown command");
}
