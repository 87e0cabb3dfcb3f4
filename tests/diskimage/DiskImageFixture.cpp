// A test root with the stand-in disk-image tool, and readers of what it recorded.
#include "DiskImageFixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "StandInToolState.h"

namespace diskimagetest {

using standintool::SplitTabs;

namespace {

// The lines of a state file of the tool, none when it never wrote it.
std::vector<std::string> StateLines(const std::string& path) {
    // The tool makes these files as it runs, so before its first call a missing file reads as an
    // empty list instead of an error.
    if (access(path.c_str(), F_OK) != 0) return {};
    return testsupport::SplitLines(testsupport::ReadFile(path));
}

}  // namespace

std::string DiskImageTest::State(const std::string& name) const {
    return At(std::string(standintool::kStateFolder) + "/" + name);
}

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// Nothing is escaped here: a value holding "&" or "<" would break the property list it is put
// into.
std::string StringItem(const std::string& key, const std::string& value) {
    return "<key>" + key + "</key><string>" + value + "</string>";
}

std::string Volume(const std::string& device, const std::string& mountFolder) {
    return "<dict>" + StringItem("dev-entry", device) + StringItem("mount-point", mountFolder) + "</dict>";
}

void DiskImageTest::SetUp() {
    testsupport::UseRoot(mRoot.path());
    InstallTool();
}

void DiskImageTest::InstallTool() const {
    testsupport::MakeDirs(At("usr/bin"));
    // copy_file throws when the target exists, so a second install within one test has to follow
    // RemoveTool().
    std::filesystem::copy_file(DISKIMAGE_STAND_IN_TOOL, Tool());
    ASSERT_EQ(chmod(Tool().c_str(), 0755), 0);
}

void DiskImageTest::RemoveTool() const { ASSERT_EQ(unlink(Tool().c_str()), 0); }

std::string DiskImageTest::MakeImage(const std::string& relative) const {
    std::string path = At(relative);
    testsupport::MakeDirs(std::filesystem::path(path).parent_path().string());
    testsupport::WriteFile(path, "disk image\n");
    return path;
}

void DiskImageTest::SetToolFixture(const std::string& lines) const {
    // A fixture may be set before the tool first ran and made its state folder.
    testsupport::MakeDirs(At(standintool::kStateFolder));
    testsupport::WriteFile(State(standintool::kFixtureFile), lines);
}

// The result of unlink is ignored, so clearing when no fixture is set does nothing.
void DiskImageTest::ClearToolFixture() const { unlink(State(standintool::kFixtureFile).c_str()); }

std::string DiskImageTest::WriteAnswer(const std::string& name, const std::string& text) const {
    testsupport::WriteFile(At(name), text);
    return At(name);
}

std::vector<ToolCall> DiskImageTest::Calls() const {
    std::vector<ToolCall> calls;
    for (const std::string& line : StateLines(State(standintool::kCallsFile))) {
        // stoul below throws on an empty field, so a blank line must not get that far.
        if (line.empty()) continue;
        std::vector<std::string> fields = SplitTabs(line);
        ToolCall call;
        call.inputBytes = std::stoul(fields[0]);
        // The fields "0", program, "info", "-plist" give inputBytes 0 and three arguments, with
        // the program at index 0.
        call.args.assign(fields.begin() + 1, fields.end());
        calls.push_back(call);
    }
    return calls;
}

std::vector<Attached> DiskImageTest::AttachedImages() const {
    std::vector<Attached> list;
    for (const std::string& line : StateLines(State(standintool::kAttachedFile))) {
        std::vector<std::string> fields = SplitTabs(line);
        // The middle field is the disk number, which is dropped. Lines without exactly three
        // fields are passed over.
        if (fields.size() == 3) list.push_back({fields[0], fields[2]});
    }
    return list;
}

std::vector<Args> ArgumentsOf(const std::vector<ToolCall>& calls) {
    std::vector<Args> lists;
    // begin() + 1 needs at least one argument, which holds for recorded calls because the tool
    // writes its own path first.
    for (const ToolCall& call : calls) lists.emplace_back(call.args.begin() + 1, call.args.end());
    return lists;
}

std::string EntitiesAnswer(const std::vector<std::string>& entities) {
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                       "<key>system-entities</key><array>";
    for (const std::string& entity : entities) text += entity;
    return text + "</array></dict></plist>\n";
}

}  // namespace diskimagetest
