// Benchmark of the XML readers on the files of XMLBenchFiles.h, through the readers a run uses:
// the proxy reader, the recovering reader of the string file and the property-list reader. Each
// read runs in a child process with a log of its own, as a run's reader does after main has
// started the log: milliseconds per read, the child's peak memory and the bytes it left in the
// log, min and median over the repeats, and milliseconds per MB, which stays level when the cost
// grows in proportion to the size. Given a second build of this program (--against, from another
// revision of the readers), the two read the same files in turns in one run, so a noisy machine
// shows in both columns alike. A child is stopped after --timeout seconds, and at 1 GiB of log.
// Not a test: run it with scripts/bench-xml.
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "BenchChild.h"
#include "FileSystemPath.h"
#include "PayloadProxy.h"
#include "Platform/PropertyList.h"
#include "QLMLogger.h"
#include "XMLBenchFiles.h"
#include "XMLParserNative.h"

namespace fs = std::filesystem;

namespace {

struct Options {
    std::string against;  // the other build of this program, or empty
    int repeats = 3;
    std::vector<long> sizes = {25000, 50000, 100000, 200000};  // attributes on the sample's root
    long hidden = 25000;   // attributes of an element hidden by an entity, an encoding, an instruction
    unsigned timeout = 120;
    std::string only;      // run only the cases whose name holds this
};

const rlim_t kLogBound = 1u << 30;

using Clock = std::chrono::steady_clock;

// ---- the child: reads one file with one reader ----

bool ReadWith(const std::string& reader, const std::string& path) {
    if (reader == "proxy") {
        PayloadProxy::DataStore record;
        return record.Load(FileSystemPath(path));
    }
    if (reader == "strings") {
        std::map<std::string, std::string> strings;
        std::string language = "en_US";
        return XMLParserNative(path).FetchLanguageStrings(strings, language) && !strings.empty();
    }
    Platform::PropertyList list;
    return Platform::ParsePropertyListXML(bench::ReadWhole(path), list);
}

int ReadOnce(const std::string& reader, const std::string& path, int reads) {
    QLM_Logger_Start(true);
    XMLParserNative::InitializeLibrary();
    bool loaded = false;
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < reads; ++i) loaded = ReadWith(reader, path);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count() / reads;
    QLM_Logger_End();
    std::printf("%.4f %d\n", ms, loaded ? 1 : 0);
    return 0;
}

// ---- the parent: the cases, run in turns by both builds ----

struct Figures {
    std::vector<double> ms, peakMiB, logBytes;
    std::string result;  // "read", "refused", "timed out", "log full"
};

struct Case {
    std::string name;
    std::string reader;  // proxy, strings, plist
    std::string path;
    int reads;
    Figures theirs, mine;
};

// One read of the case by program, in a root of its own whose log it leaves.
bool Measure(const std::string& program, const Case& c, const Options& options, Figures& figures) {
    char rootTemplate[] = "/tmp/quarnix-bench-xml-root-XXXXXX";
    if (::mkdtemp(rootTemplate) == nullptr) return false;
    const std::string root = rootTemplate;
    fs::create_directories(root + "/tmp");
    bench::ChildEnd end;
    bench::RunChild(program, {"--once=" + c.path, "--reader=" + c.reader, "--reads=" + std::to_string(c.reads)},
                    {{"QUARNIX_ROOT", root}}, options.timeout, kLogBound, &end);
    std::error_code error;
    const auto logBytes = fs::file_size(root + "/tmp/qlm.log", error);
    fs::remove_all(root);
    double ms = 0;
    int loaded = 0;
    if (end.how == bench::ChildEnd::kExited && std::sscanf(end.output.c_str(), "%lf %d", &ms, &loaded) == 2) {
        figures.result = loaded ? "read" : "refused";
    } else if (end.how == bench::ChildEnd::kTimedOut) {
        ms = options.timeout * 1000.0;
        figures.result = "timed out";
    } else if (end.how == bench::ChildEnd::kFileTooLarge) {
        figures.result = "log full";
    } else {
        std::fprintf(stderr, "%s failed on %s\n", program.c_str(), c.name.c_str());
        return false;
    }
    figures.ms.push_back(ms);
    figures.peakMiB.push_back(end.peakKiB / 1024.0);
    figures.logBytes.push_back(error ? 0.0 : static_cast<double>(logBytes));
    return true;
}

std::vector<Case> WriteCases(const std::string& folder, const Options& options) {
    using namespace bench;
    const std::string megabyte(1 << 20, 'x');
    const long hidden = options.hidden;
    struct Made {
        std::string name, reader;
        std::function<std::string()> text;
        int reads;
    };
    std::vector<Made> made = {
        {"proxy as shipped", "proxy", SampleProxy, 1000},
        {"proxy plain text 1 MB", "proxy", [&] { return ProxyWith("", "<Notes>" + megabyte + "</Notes>\n"); }, 10},
        {"proxy ID declarations", "proxy", [] { return ProxyDeclaring(IdDeclarations(2000), ""); }, 1},
        {"proxy namespace defaults", "proxy",
         [] { return ProxyDeclaring(AttributeDefaults("a", "xmlns:", 255), Repeated("<a/>", 10000)); }, 1},
        {"proxy attribute defaults", "proxy",
         [] { return ProxyDeclaring(AttributeDefaults("a", "", 255), Repeated("<a/>", 10000)); }, 1},
        {"proxy entity hiding an element", "proxy", [&] { return ProxyDeclaring(EntityHidingAnElement(hidden), "&e;"); },
         1},
        {"proxy UTF-16LE with mark", "proxy", [&] { return ProxyInEncoding("UTF-16LE", hidden, true); }, 1},
        {"proxy UTF-16BE without mark", "proxy", [&] { return ProxyInEncoding("UTF-16BE", hidden, false); }, 1},
        {"proxy UTF-7", "proxy", [&] { return ProxyInEncoding("UTF-7", hidden, false); }, 1},
        {"proxy EBCDIC (IBM037)", "proxy", [&] { return ProxyInEncoding("IBM037", hidden, false); }, 1},
        {"proxy ISO-2022-JP", "proxy", [&] { return ProxyInEncoding("ISO-2022-JP", hidden, false); }, 1},
        {"proxy unclosed comment openings", "proxy", [] { return ProxyWith("", Repeated("<!--", 65536)); }, 1},
        {"strings plain text 1 MB", "strings", [&] { return StringsWith(megabyte, ""); }, 10},
        {"strings instruction without target", "strings",
         [&] { return StringsWith("t", "<? <String stringID=\"h\"" + Attributes(hidden) + "/> ?>\n"); }, 1},
        {"plist plain text 1 MB", "plist",
         [&] { return PropertyListWith("", "<key>k</key><string>" + megabyte + "</string>\n"); }, 10},
        {"plist 15,000 keys", "plist", [] { return PropertyListOfKeys(15000); }, 1},
        {"plist 30,000 keys", "plist", [] { return PropertyListOfKeys(30000); }, 1},
        {"plist 60,000 keys", "plist", [] { return PropertyListOfKeys(60000); }, 1},
        {"plist ID declarations", "plist",
         [] { return PropertyListWith(IdDeclarations(2000), "<key>k</key><string>v</string>\n"); }, 1},
        // 254 defaults: with the document type's two identifiers, 256 quoted values.
        {"plist namespace defaults", "plist",
         [] {
             return PropertyListWith(AttributeDefaults("string", "xmlns:", 254),
                                     "<key>k</key><array>" + Repeated("<string/>", 10000) + "</array>\n");
         },
         1},
        {"plist entity hiding an element", "plist",
         [&] { return PropertyListWith(EntityHidingAnElement(hidden), "<key>k</key><string>&e;</string>\n"); }, 1},
        {"plist entity read 1,000 times", "plist",
         [] {
             return PropertyListWith("<!ENTITY e \"" + std::string(100000, 'x') + "\">",
                                     "<key>k</key><string>" + Repeated("&e;", 1000) + "</string>\n");
         },
         1},
        {"plist EBCDIC (IBM037)", "plist",
         [&] {
             const std::string hiddenString = "<key>k</key><string" + Attributes(hidden) + ">v</string>\n";
             return Encoded(PropertyListWith("", hiddenString), "IBM037");
         },
         1},
    };
    for (long size : options.sizes)
        made.push_back({"proxy root of " + std::to_string(size) + " attributes", "proxy",
                        [size] { return ProxyWithRootAttributes(size); }, 1});

    std::vector<Case> cases;
    for (const Made& m : made) {
        if (!options.only.empty() && m.name.find(options.only) == std::string::npos) continue;
        const std::string path = folder + "/" + std::to_string(cases.size()) + ".xml";
        std::ofstream(path, std::ios::binary) << m.text();
        cases.push_back({m.name, m.reader, path, m.reads, {}, {}});
    }
    return cases;
}

std::string Spread(const std::vector<double>& values, const char* format) {
    if (values.empty()) return "-";
    const bench::Spread spread = bench::SpreadOf(values);
    char text[64];
    std::snprintf(text, sizeof text, format, spread.min, spread.median);
    return text;
}

void PrintBuild(const char* which, const Figures& figures, double bytes) {
    if (figures.ms.empty()) return;
    const double perMB = bench::SpreadOf(figures.ms).median / (bytes / 1e6);
    std::printf("    %-12s %-24s %-20s %-22s %12.3f  %s\n", which, Spread(figures.ms, "%.3f / %.3f").c_str(),
                Spread(figures.peakMiB, "%.1f / %.1f").c_str(), Spread(figures.logBytes, "%.0f / %.0f").c_str(),
                perMB, figures.result.c_str());
}

bool ParseOptions(int argc, char** argv, Options& options, std::string& once, std::string& reader, int& reads) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](const char* prefix) -> const char* {
            return arg.compare(0, std::strlen(prefix), prefix) == 0 ? argv[i] + std::strlen(prefix) : nullptr;
        };
        if (const char* text = value("--once=")) {
            once = text;
        } else if (const char* text = value("--reader=")) {
            reader = text;
        } else if (const char* text = value("--reads=")) {
            reads = std::max(1, std::atoi(text));
        } else if (const char* text = value("--against=")) {
            options.against = text;
        } else if (const char* text = value("--repeats=")) {
            options.repeats = std::max(1, std::atoi(text));
        } else if (const char* text = value("--hidden=")) {
            options.hidden = std::max(1L, std::atol(text));
        } else if (const char* text = value("--timeout=")) {
            options.timeout = static_cast<unsigned>(std::max(1, std::atoi(text)));
        } else if (const char* text = value("--only=")) {
            options.only = text;
        } else if (const char* text = value("--sizes=")) {
            options.sizes.clear();
            for (const char* at = text; *at != '\0';) {
                char* end = nullptr;
                options.sizes.push_back(std::strtol(at, &end, 10));
                if (end == at) return false;
                at = *end == ',' ? end + 1 : end;
            }
        } else {
            std::fprintf(stderr,
                         "usage: %s [--against=OTHER-BUILD] [--repeats=N] [--sizes=N,N,...] [--hidden=N] "
                         "[--timeout=SECONDS] [--only=TEXT]\n",
                         argv[0]);
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    std::string once;
    std::string reader = "proxy";
    int reads = 1;
    if (!ParseOptions(argc, argv, options, once, reader, reads)) return 2;
    if (!once.empty()) return ReadOnce(reader, once, reads);

    const std::string self = fs::canonical("/proc/self/exe").string();
    char folderTemplate[] = "/tmp/quarnix-bench-xml-XXXXXX";
    if (::mkdtemp(folderTemplate) == nullptr) return 1;
    const std::string folder = folderTemplate;
    std::vector<Case> cases = WriteCases(folder, options);

    for (int repeat = 0; repeat < options.repeats; ++repeat) {
        for (Case& c : cases) {
            for (bool mineNow : {false, true}) {
                if (!mineNow && options.against.empty()) continue;
                if (!Measure(mineNow ? self : options.against, c, options, mineNow ? c.mine : c.theirs)) return 1;
            }
        }
    }

    std::printf("XML reads, min / median of %d runs: ms per read, peak memory MiB, log bytes left; ms per MB\n",
                options.repeats);
    std::printf("    %-12s %-24s %-20s %-22s %12s  %s\n", "build", "ms", "peak MiB", "log bytes", "ms/MB", "result");
    for (const Case& c : cases) {
        const double bytes = static_cast<double>(fs::file_size(c.path));
        std::printf("%s (%s reader, %.0f bytes)\n", c.name.c_str(), c.reader.c_str(), bytes);
        PrintBuild("other build", c.theirs, bytes);
        PrintBuild("this build", c.mine, bytes);
    }
    fs::remove_all(folder);
    return 0;
}
