// Copies of ".data" files through the cache that the launches of one pass share: the patch
// folder's tree is listed once, and a session that changed between two copies is left as a copy
// without the cache would leave it.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "PayloadsManagerUtils.h"
#include "QLMLogger.h"
#include "TestSupport.h"

namespace {

using testsupport::MakeDirs;
using testsupport::ReadFile;
using testsupport::WriteFile;

// Everything below root by its path relative to root: "folder", "link to <target>", or a file's
// contents.
std::map<std::string, std::string> Contents(const std::string& root) {
    std::map<std::string, std::string> contents;
    std::error_code failed;
    for (auto it = std::filesystem::recursive_directory_iterator(root, failed);
         !failed && it != std::filesystem::recursive_directory_iterator(); it.increment(failed)) {
        const std::string path = it->path().string();
        const std::string relative = it->path().lexically_relative(root).string();
        if (it->is_symlink())
            contents[relative] = "link to " + std::filesystem::read_symlink(path).string();
        else if (it->is_directory())
            contents[relative] = "folder";
        else
            contents[relative] = ReadFile(path);
    }
    return contents;
}

// A patch folder's "extensions": payload folders that receive nothing, ".data" files at the top
// and below, and a folder holding one folder that receives files and one that receives nothing.
void LayOutExtensions(const std::string& extensions) {
    for (const char* folder : {"PayA", "PayB", "PayC/deep", "PayC/empty", "runtime"})
        MakeDirs(extensions + "/" + folder);
    WriteFile(extensions + "/PayA/PayA.proxy.xml", "proxy");
    WriteFile(extensions + "/a.data", "a");
    WriteFile(extensions + "/PayC/deep/y.data", "y");
    WriteFile(extensions + "/runtime/lib.data", "lib");
}

// A cache made while the process may open no descriptor, so it has no watch: it must take nothing
// in a session as still there.
std::unique_ptr<PayloadsManagerUtils::CopyCache> CacheWithoutWatch() {
    struct rlimit limit {};
    getrlimit(RLIMIT_NOFILE, &limit);
    struct rlimit none = limit;
    none.rlim_cur = 0;
    setrlimit(RLIMIT_NOFILE, &none);
    std::unique_ptr<PayloadsManagerUtils::CopyCache> cache(new PayloadsManagerUtils::CopyCache);
    setrlimit(RLIMIT_NOFILE, &limit);
    return cache;
}

// What may happen to a session between two launches, given the session's "extensions" folder and
// a folder outside it.
struct Change {
    const char* what;
    void (*make)(const std::string& session, const std::string& outside);
};

const Change kChanges[] = {
    {"nothing", [](const std::string&, const std::string&) {}},
    {"a folder that receives nothing removed",
     [](const std::string& s, const std::string&) { rmdir((s + "/PayB").c_str()); }},
    {"a folder that receives nothing renamed",
     [](const std::string& s, const std::string&) { rename((s + "/PayB").c_str(), (s + "/PayB.old").c_str()); }},
    {"a file where a folder that receives nothing was",
     [](const std::string& s, const std::string&) {
         rmdir((s + "/PayB").c_str());
         WriteFile(s + "/PayB", "file");
     }},
    {"a link where a folder that receives nothing was",
     [](const std::string& s, const std::string& outside) {
         rmdir((s + "/PayB").c_str());
         symlink(outside.c_str(), (s + "/PayB").c_str());
     }},
    {"a nested folder that receives nothing removed",
     [](const std::string& s, const std::string&) { rmdir((s + "/PayC/empty").c_str()); }},
    {"a copied file removed",
     [](const std::string& s, const std::string&) { unlink((s + "/PayC/deep/y.data").c_str()); }},
    {"a copied file changed", [](const std::string& s, const std::string&) { WriteFile(s + "/a.data", "changed"); }},
    {"a folder with copies in it removed",
     [](const std::string& s, const std::string&) { testsupport::RemoveTree(s + "/PayC"); }},
    {"the session's folder moved away and made anew",
     [](const std::string& s, const std::string&) {
         rename(s.c_str(), (s + ".old").c_str());
         MakeDirs(s);
     }},
    {"the session's folder emptied",
     [](const std::string& s, const std::string&) {
         testsupport::RemoveTree(s);
         MakeDirs(s);
     }},
};

TEST(CopyCacheTest, SessionChangedBetweenCopiesIsLeftAsACopyWithoutTheCacheLeavesIt) {
    testsupport::TempDir dir;
    std::string suffix = ".data";
    int number = 0;
    for (bool watched : {true, false}) {
        for (const Change& change : kChanges) {
            SCOPED_TRACE(std::string(change.what) + (watched ? "" : ", without a watch"));
            const std::string base = dir / std::to_string(++number);
            LayOutExtensions(base + "/patch/extensions");
            MakeDirs(base + "/outside");
            FileSystemPath source(base + "/patch/extensions");
            FileSystemPath cached(base + "/cached/extensions");
            FileSystemPath plain(base + "/plain/extensions");
            std::unique_ptr<PayloadsManagerUtils::CopyCache> cache =
                watched ? std::unique_ptr<PayloadsManagerUtils::CopyCache>(new PayloadsManagerUtils::CopyCache)
                        : CacheWithoutWatch();

            // Launch after launch the session's folders are found in place, until it changes.
            for (int launch = 0; launch < 3; ++launch)
                ASSERT_TRUE(PayloadsManagerUtils::BlindCopyExtensions(source, cached, suffix, cache.get()));
            ASSERT_TRUE(PayloadsManagerUtils::BlindCopyExtensions(source, plain, suffix));
            change.make(cached.AsUTF8String(), base + "/outside");
            change.make(plain.AsUTF8String(), base + "/outside");

            const bool throughCache = PayloadsManagerUtils::BlindCopyExtensions(source, cached, suffix, cache.get());
            EXPECT_EQ(throughCache, PayloadsManagerUtils::BlindCopyExtensions(source, plain, suffix));
            EXPECT_EQ(Contents(base + "/cached"), Contents(base + "/plain"));
            EXPECT_TRUE(Contents(base + "/outside").empty());
        }
    }
}

// The first copy through a cache lists the source and logs each folder it visits; later copies,
// into the same session or another, log only their own two lines and copy the same.
TEST(CopyCacheTest, SourceIsListedAndItsFoldersLoggedOnceForAllCopies) {
    testsupport::TempDir dir;
    testsupport::UseRoot(dir / "root");
    LayOutExtensions(dir / "patch/extensions");
    FileSystemPath source(dir / "patch/extensions");
    FileSystemPath first(dir / "first/extensions");
    FileSystemPath second(dir / "second/extensions");
    FileSystemPath plain(dir / "plain/extensions");
    std::string suffix = ".data";
    PayloadsManagerUtils::CopyCache cache;

    QLM_Logger_Start(true);
    for (FileSystemPath* destination : {&first, &second, &first})
        EXPECT_TRUE(PayloadsManagerUtils::BlindCopyExtensions(source, *destination, suffix, &cache));
    QLM_Logger_End();
    EXPECT_TRUE(PayloadsManagerUtils::BlindCopyExtensions(source, plain, suffix));

    std::vector<std::string> called;
    for (const std::string& line : testsupport::SplitLines(ReadFile(dir / "root/tmp/qlm.log"))) {
        std::string::size_type at = line.find("Called BlindCopyExtensions with Source: ");
        if (at == std::string::npos) continue;
        std::string text = line.substr(at + std::string("Called BlindCopyExtensions with Source: ").size());
        for (std::string::size_type found; (found = text.find(dir.path())) != std::string::npos;)
            text.replace(found, dir.path().size(), "~");
        called.push_back(text);
    }
    const std::string from = "~/patch/extensions";
    const std::string into = ", Destination: ~/first/extensions";
    EXPECT_EQ(called, (std::vector<std::string>{
                          from + into, from + "/PayA" + into + "/PayA", from + "/PayB" + into + "/PayB",
                          from + "/PayC" + into + "/PayC", from + "/PayC/deep" + into + "/PayC/deep",
                          from + "/PayC/empty" + into + "/PayC/empty", from + "/runtime" + into + "/runtime",
                          from + ", Destination: ~/second/extensions", from + into}));
    EXPECT_EQ(Contents(dir / "first"), Contents(dir / "plain"));
    EXPECT_EQ(Contents(dir / "second"), Contents(dir / "plain"));
}

}  // namespace
