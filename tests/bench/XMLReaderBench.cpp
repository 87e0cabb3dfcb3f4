// Benchmark of reading a proxy file whose root element carries many attributes: milliseconds per
// read of the sample's Suite fix with N attributes a0="v" ... in place of its one (25,000 to
// 200,000 by default), and of the sample's file as it is, through the reader the run uses. Given
// a second build of this program (--against, from another revision of the reader), the two read
// the same files in turns in one run, so a noisy machine shows in both columns alike; min and
// median over the repeats, and milliseconds per MB of file, which stays level when the cost grows
// in proportion to the size. Not a test: run it with scripts/bench-xml.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "BenchChild.h"
#include "FileSystemPath.h"
#include "PayloadProxy.h"

namespace fs = std::filesystem;

namespace {

struct Options {
    std::string against;  // the other build of this program, or empty
    int repeats = 3;
    std::vector<long> sizes = {25000, 50000, 100000, 200000};
};

using Clock = std::chrono::steady_clock;

std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The sample's Suite fix, its root given count attributes (none: the file as shipped).
std::string WriteProxy(const std::string& folder, long count) {
    std::string text = ReadWhole(std::string(QUARNIX_SOURCE_DIR) + "/resources/sample/extensions/SuiteFix/SuiteFix.proxy.xml");
    if (count > 0) {
        std::string attributes;
        for (long i = 0; i < count; ++i) attributes += " a" + std::to_string(i) + "=\"v\"";
        const std::string root = "<PayloadInfo version=\"1.0\">";
        text.replace(text.find(root), root.size(), "<PayloadInfo" + attributes + ">");
    }
    const std::string path = folder + "/" + std::to_string(count) + ".proxy.xml";
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// This build's figure for one file: milliseconds per read over reads reads, and whether it loaded.
int ReadOnce(const std::string& path, int reads) {
    bool loaded = false;
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < reads; ++i) {
        PayloadProxy::DataStore record;
        loaded = record.Load(FileSystemPath(path));
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count() / reads;
    std::printf("%.4f %d\n", ms, loaded ? 1 : 0);
    return 0;
}

// Runs program --once on the file and reads its figure.
bool RunChild(const std::string& program, const std::string& path, int reads, double& ms, int& loaded) {
    std::string text;
    return bench::RunChild(program, {"--once=" + path, "--reads=" + std::to_string(reads)}, text) &&
           std::sscanf(text.c_str(), "%lf %d", &ms, &loaded) == 2;
}

std::string Cell(const std::vector<double>& values, int loaded) {
    if (values.empty()) return "";
    const bench::Spread spread = bench::SpreadOf(values);
    char text[64];
    std::snprintf(text, sizeof text, "%10.3f / %10.3f %s", spread.min, spread.median, loaded ? "read" : "refused");
    return text;
}

bool ParseOptions(int argc, char** argv, Options& options, std::string& once, int& reads) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](const char* prefix) -> const char* {
            return arg.compare(0, std::strlen(prefix), prefix) == 0 ? argv[i] + std::strlen(prefix) : nullptr;
        };
        if (const char* text = value("--once=")) {
            once = text;
        } else if (const char* text = value("--reads=")) {
            reads = std::max(1, std::atoi(text));
        } else if (const char* text = value("--against=")) {
            options.against = text;
        } else if (const char* text = value("--repeats=")) {
            options.repeats = std::max(1, std::atoi(text));
        } else if (const char* text = value("--sizes=")) {
            options.sizes.clear();
            for (const char* at = text; *at != '\0';) {
                char* end = nullptr;
                options.sizes.push_back(std::strtol(at, &end, 10));
                at = *end == ',' ? end + 1 : end;
                if (end == at && *at != '\0') return false;
            }
        } else {
            std::fprintf(stderr, "usage: %s [--against=OTHER-BUILD] [--repeats=N] [--sizes=N,N,...]\n", argv[0]);
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    std::string once;
    int reads = 1;
    if (!ParseOptions(argc, argv, options, once, reads)) return 2;
    if (!once.empty()) return ReadOnce(once, reads);

    const std::string self = fs::canonical("/proc/self/exe").string();
    char folderTemplate[] = "/tmp/quarnix-bench-xml-XXXXXX";
    if (::mkdtemp(folderTemplate) == nullptr) return 1;
    const std::string folder = folderTemplate;

    struct File {
        long attributes;
        std::string path;
        int reads;
        std::vector<double> theirs, mine;
        int theirsLoaded = 0, mineLoaded = 0;
    };
    std::vector<File> files;
    files.push_back({0, WriteProxy(folder, 0), 1000, {}, {}});
    for (long size : options.sizes) files.push_back({size, WriteProxy(folder, size), 1, {}, {}});

    for (int repeat = 0; repeat < options.repeats; ++repeat) {
        for (File& file : files) {
            for (bool mineNow : {false, true}) {
                if (!mineNow && options.against.empty()) continue;
                double ms = 0;
                int loaded = 0;
                if (!RunChild(mineNow ? self : options.against, file.path, file.reads, ms, loaded)) {
                    std::fprintf(stderr, "a read by %s failed\n", mineNow ? "this build" : options.against.c_str());
                    return 1;
                }
                (mineNow ? file.mine : file.theirs).push_back(ms);
                (mineNow ? file.mineLoaded : file.theirsLoaded) = loaded;
            }
        }
    }

    std::printf("Proxy file reads: ms per read, min / median of %d runs\n", options.repeats);
    std::printf("%-12s %10s %-36s %-36s %16s\n", "attributes", "bytes", options.against.empty() ? "" : "other build",
                "this build", "this build ms/MB");
    for (const File& file : files) {
        const double bytes = static_cast<double>(fs::file_size(file.path));
        const double perMB = bench::SpreadOf(file.mine).median / (bytes / 1e6);
        std::printf("%-12s %10.0f %-36s %-36s %16.3f\n", file.attributes == 0 ? "as shipped" : std::to_string(file.attributes).c_str(),
                    bytes, Cell(file.theirs, file.theirsLoaded).c_str(), Cell(file.mine, file.mineLoaded).c_str(), perMB);
    }
    fs::remove_all(folder);
    return 0;
}
