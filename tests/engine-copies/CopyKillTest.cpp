// A run killed in the middle of its copies into an installer session, at each of the copies'
// writes in turn (every rename, link, removal and mode change, held and then killed there): what
// it leaves is root's and closed to others, each file is the earlier copy or the whole new one,
// and the next copy completes the session. Once with unnamed files for the copies in the making,
// once as on a file system that has none.
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "EngineFixture.h"
#include "PayloadsManager.h"
#include "SyscallFilter.h"
#include "TestSupport.h"
#include "TreeCheck.h"

namespace {

using testsupport::MakeDirs;
using testsupport::WriteFile;

// A path at or below a name the copies give a file while they write it, or a folder they replace
// while they remove it.
bool IsTemporary(const std::string& path) {
    for (std::string::size_type start = 0; start < path.size();) {
        std::string::size_type end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (path[start] == '.' && path.find(".copy-", start) < end) return true;
        start = end + 1;
    }
    return false;
}

class CopyKill : public enginetest::EngineTest {
protected:
    void SetUp() override {
        enginetest::EngineTest::SetUp();
        umask(0);  // whatever the creation mask, nothing is ever open to others
        for (const char* folder : {"PayA", "PayC/deep", "runtime/lib"}) MakeDirs(Ext() + "/" + folder);
        const std::map<std::string, unsigned> files = {
            {"PayA/PayA.proxy.xml", 0666}, {"a.data", 0666},    {"PayC/c.data", 0644}, {"PayC/deep/d.data", 0600},
            {"runtime/tool", 04777},        {"runtime/lib/x.so", 0755}};
        for (const auto& file : files) {
            WriteFile(Ext() + "/" + file.first, "new " + file.first);
            chmod((Ext() + "/" + file.first).c_str(), file.second);
        }
    }

    std::string Ext() const { return mDir / "patch/extensions"; }
    std::string Installers() const { return mDir / "Installers"; }

    // The session as an earlier run left it: a file the copy replaces, a folder where the copy
    // puts a file, a runtime file.
    void EarlierSession() {
        const mode_t mask = umask(022);  // root's copies, which nobody else may write
        testsupport::RemoveTree(Installers());
        MakeDirs(Installers() + "/SID/extensions/PayC/c.data/old");
        WriteFile(Installers() + "/SID/extensions/PayC/c.data/old/f", "old folder");
        WriteFile(Installers() + "/SID/extensions/a.data", "old a.data");
        MakeDirs(Installers() + "/R2");
        WriteFile(Installers() + "/R2/tool", "old tool");
        umask(mask);
    }

    bool Copy() {
        FileSystemPath proxy(Ext() + "/PayA/PayA.proxy.xml");
        FileSystemPath media(Ext());
        FileSystemPath session(Installers() + "/SID");
        return mEngine->CopyPatchIntoSession(proxy, media, session);
    }

    // What a killed copy may leave: root's entries closed to others; each file at its own name the
    // earlier one or the whole new copy.
    void ExpectLeftSafe(const std::map<std::string, testsupport::TreeEntry>& complete) {
        const auto tree = testsupport::ReadTree(Installers());
        EXPECT_EQ(testsupport::UnsafeEntries(tree, geteuid()), std::vector<std::string>());
        for (const auto& entry : tree) {
            if (entry.second.kind != testsupport::TreeEntry::kFile || IsTemporary(entry.first)) continue;
            auto whole = complete.find(entry.first);
            const bool isNew = whole != complete.end() && whole->second.text == entry.second.text;
            EXPECT_TRUE(isNew || entry.second.text.compare(0, 4, "old ") == 0) << entry.first << ": " << entry.second.text;
        }
    }

    void KillAtEveryWrite(const testsupport::SyscallFilter& filter) {
        EarlierSession();
        ASSERT_TRUE(Copy());
        std::map<std::string, testsupport::TreeEntry> complete = testsupport::ReadTree(Installers());

        EarlierSession();
        int writes = 0;
        {
            testsupport::FilteredChild child(filter, [this] { _exit(Copy() ? 0 : 1); });
            ASSERT_TRUE(child.Installed());
            while (child.NextHeldCall()) ++writes;
            ASSERT_TRUE(child.Wait());
        }
        ASSERT_GT(writes, 10);
        EXPECT_EQ(testsupport::ReadTree(Installers()).size(), complete.size());

        for (int killedAt = 0; killedAt < writes; ++killedAt) {
            SCOPED_TRACE("killed at write " + std::to_string(killedAt));
            EarlierSession();
            {
                testsupport::FilteredChild child(filter, [this] { _exit(Copy() ? 0 : 1); });
                for (int held = 0; held <= killedAt; ++held) ASSERT_TRUE(child.NextHeldCall());
                child.Kill();
            }
            ExpectLeftSafe(complete);
            // The next run's copy completes the session.
            ASSERT_TRUE(Copy());
            auto after = testsupport::ReadTree(Installers());
            for (auto it = after.begin(); it != after.end();) it = IsTemporary(it->first) ? after.erase(it) : std::next(it);
            EXPECT_EQ(after.size(), complete.size());
            for (const auto& entry : complete) {
                ASSERT_EQ(after.count(entry.first), 1u) << entry.first;
                EXPECT_EQ(after.at(entry.first).kind, entry.second.kind) << entry.first;
                EXPECT_EQ(after.at(entry.first).text, entry.second.text) << entry.first;
            }
        }
    }
};

TEST_F(CopyKill, AKilledCopyLeavesNothingUnsafeAndTheNextCopyCompletes) {
    testsupport::SyscallFilter filter;
    filter.holdNameChanges = true;
    filter.holdModeChanges = true;
    KillAtEveryWrite(filter);
}

TEST_F(CopyKill, AKilledCopyOnAFileSystemWithoutUnnamedFilesLeavesNothingUnsafe) {
    testsupport::SyscallFilter filter;
    filter.holdNameChanges = true;
    filter.holdModeChanges = true;
    filter.tmpfileUnsupported = true;
    KillAtEveryWrite(filter);
}

}  // namespace
