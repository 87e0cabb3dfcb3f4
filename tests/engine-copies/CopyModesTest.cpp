// The modes of what the session copies make from a patch folder, whose files may carry any mode
// (0777 on a FAT or exFAT stick, set-id bits, another user's 0666): every copy is the running
// user's, 0755 when the source has any execute bit and 0644 otherwise, every folder made 0755,
// and a copy that replaces an earlier one keeps that one's mode without group or other write.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "EngineFixture.h"
#include "PayloadsManager.h"
#include "PayloadsManagerUtils.h"
#include "TestSupport.h"
#include "TreeCheck.h"

namespace {

using testsupport::MakeDirs;
using testsupport::WriteFile;

struct ModeCase {
    unsigned source;
    unsigned copy;
};

// Source modes as a patch folder may hold them, and the mode of their copy.
const ModeCase kModes[] = {
    {0666, 0644}, {0777, 0755}, {01777, 0755}, {04777, 0755}, {02755, 0755}, {0644, 0644},
    {0600, 0644}, {0400, 0644}, {0100, 0755}, {01666, 0644}, {0000, 0644}, {06711, 0755},
};

std::string Name(unsigned mode) { return "m" + std::to_string(mode); }

class CopyModes : public enginetest::EngineTest {
protected:
    void SetUp() override {
        enginetest::EngineTest::SetUp();
        umask(0);  // a creation mask that keeps nothing back: the copies choose their modes themselves
        MakeDirs(Ext() + "/runtime/open");
        ASSERT_EQ(chmod((Ext() + "/runtime/open").c_str(), 0777), 0);
        for (const ModeCase& c : kModes) {
            for (const std::string& file : {Ext() + "/" + Name(c.source) + ".data",
                                            Ext() + "/runtime/open/" + Name(c.source)}) {
                WriteFile(file, Name(c.source));
                // Another user's file, when the test may make one.
                if (geteuid() == 0) {
                    ASSERT_EQ(chown(file.c_str(), 65534, 65534), 0);
                }
                ASSERT_EQ(chmod(file.c_str(), c.source), 0) << file;
            }
        }
    }
    std::string Ext() const { return mDir / "patch/extensions"; }
    std::string Session() const { return mDir / "Installers/SID"; }

    void CopyAll() {
        FileSystemPath media(Ext());
        FileSystemPath extensions(Session() + "/extensions");
        std::string suffix = ".data";
        EXPECT_TRUE(PayloadsManagerUtils::BlindCopyExtensions(media, extensions, suffix));
        FileSystemPath runtime(Session());
        runtime.AppendUTF8Segment("..").AppendUTF8Segment("R2");
        EXPECT_TRUE(mEngine->PatchRuntime(media, runtime));
    }
};

TEST_F(CopyModes, EveryCopyIsTheRunningUsersWithAModeOfItsOwnChoosing) {
    MakeDirs(Session());
    CopyAll();

    const auto extensions = testsupport::ReadTree(Session() + "/extensions");
    const auto runtime = testsupport::ReadTree(mDir / "Installers/R2");
    EXPECT_EQ(testsupport::UnsafeEntries(extensions, geteuid()), std::vector<std::string>());
    EXPECT_EQ(testsupport::UnsafeEntries(runtime, geteuid()), std::vector<std::string>());
    for (const ModeCase& c : kModes) {
        SCOPED_TRACE(Name(c.source));
        ASSERT_EQ(extensions.count(Name(c.source) + ".data"), 1u);
        EXPECT_EQ(extensions.at(Name(c.source) + ".data").mode, c.copy);
        EXPECT_EQ(extensions.at(Name(c.source) + ".data").text, Name(c.source));
        ASSERT_EQ(runtime.count("open/" + Name(c.source)), 1u);
        EXPECT_EQ(runtime.at("open/" + Name(c.source)).mode, c.copy);
        EXPECT_EQ(runtime.at("open/" + Name(c.source)).group, getegid());
    }
    EXPECT_EQ(runtime.at("open").mode, 0755u);
    EXPECT_EQ(extensions.at("runtime/open").mode, 0755u);
}

// A copy replaces an earlier one (root's, left by an earlier run or by the installer host) and
// keeps its mode and time, as the copies always did, but without the group or other write and
// set-id bits that no copy of root's may have.
TEST_F(CopyModes, AReplacedCopyKeepsItsModeWithoutWhatOthersCouldUse) {
    const ModeCase kept[] = {{0600, 0600}, {0644, 0644}, {0755, 0755}, {0666, 0644}, {0777, 0755}, {04755, 0755},
                             {02775, 0755}, {01777, 0755}};
    MakeDirs(Session() + "/extensions");
    for (const ModeCase& c : kept) {
        const std::string copy = Session() + "/extensions/" + Name(0777) + ".data";
        WriteFile(copy, "earlier");
        ASSERT_EQ(chmod(copy.c_str(), c.source), 0);
        CopyAll();
        struct stat info {};
        ASSERT_EQ(lstat(copy.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, c.copy) << std::oct << c.source;
        EXPECT_EQ(testsupport::ReadFile(copy), Name(0777));
    }
}

// The proxy file's copy takes the source's attributes: the mode of a new copy whatever the earlier
// copy's, and never another user's ownership.
TEST_F(CopyModes, TheProxyFilesCopyTakesTheModeOfANewCopy) {
    const std::string proxy = Ext() + "/PayA/PayA.proxy.xml";
    const std::string copy = Session() + "/extensions/PayA/PayA.proxy.xml";
    MakeDirs(Ext() + "/PayA");
    MakeDirs(Session() + "/extensions/PayA");
    for (const ModeCase& c : kModes) {
        WriteFile(proxy, Name(c.source));
        if (geteuid() == 0) {
            ASSERT_EQ(chown(proxy.c_str(), 65534, 65534), 0);
        }
        ASSERT_EQ(chmod(proxy.c_str(), c.source), 0);
        WriteFile(copy, "earlier");
        ASSERT_EQ(chmod(copy.c_str(), 0600), 0);
        FileSystemPath source(proxy);
        FileSystemPath extensions(Session() + "/extensions");
        EXPECT_TRUE(PayloadsManagerUtils::BlindCopyProxyFile(source, extensions));
        struct stat info {};
        ASSERT_EQ(lstat(copy.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, c.copy) << std::oct << c.source;
        EXPECT_EQ(info.st_uid, geteuid());
        EXPECT_EQ(testsupport::ReadFile(copy), Name(c.source));
    }
}

}  // namespace
