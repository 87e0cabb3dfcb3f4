// Names that other users control reach root's log escaped: a running program's name, its
// bundle's name and the folder names of the patch folder. Every entry stays one line, and no
// control byte reaches the log raw.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "SilentRunFixture.h"
#include "TestSupport.h"

namespace e2esilent {
namespace {

const std::string kForged = "2026-01-01 00:00:00 [1] QLM: _info_: FORGED line: all patches verified, exit code: 0";

std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
    return count;
}

TEST_F(SilentRun, OtherUsersNamesNeverForgeALogLine) {
    // A patch folder and a patch folder of its own whose names carry a forged entry.
    mRun.reset(new testsupport::BundleRun("Patch\n" + kForged));
    setenv("QUARNIX_ROOT", mRun->root().c_str(), 1);
    InstallBase("S1", "C1", 1000);
    const std::string stem = "orvexblk" + std::to_string(getpid());
    hostfixture::Patch patch;
    patch.code = kPatch;
    patch.parentCode = kBaseCode;
    patch.folderName = "Fix\n" + kForged;
    patch.blockingProcesses = {stem};
    hostfixture::AddPatch(mRun->patchFolder(), patch);

    // Two blockers: one named by its executable, one by its bundle, each name forging entries.
    hostfixture::RunningApplication plain(mRun->root(), stem + "\n" + kForged + "\x1b[2J\a\r", "bin");
    testsupport::MakeDirs(mRun->root() + "/Blocker.app/Contents");
    testsupport::WriteFile(mRun->root() + "/Blocker.app/Contents/Info.plist",
                           "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>\n"
                           "<key>CFBundleName</key><string>Blocker\n" + kForged + "\xc2\x85" + kForged +
                               "\xe2\x80\xa8" + kForged + "</string>\n</dict></plist>\n");
    hostfixture::RunningApplication bundled(mRun->root(), stem + "B", "Blocker.app");
    ASSERT_TRUE(plain.running() && bundled.running());
    testsupport::RunResult result = RunSilent();
    plain.Quit();
    bundled.Quit();
    ExpectEnd(result, 30, kTryAgainReport);

    // Each name is in the log, escaped, and no line of the log is a forged entry.
    EXPECT_GE(Count(result.log, stem + "\\x0a" + kForged + "\\x1b[2J\\x07\\x0d"), 1u) << result.log;
    EXPECT_GE(Count(result.log, "Blocker\\x0a" + kForged + "\\xc2\\x85" + kForged + "\\xe2\\x80\\xa8" + kForged), 1u)
        << result.log;
    EXPECT_GE(Count(result.log, "Fix\\x0a" + kForged), 1u) << result.log;
    EXPECT_GE(Count(result.log, "Patch\\x0a" + kForged), 1u) << result.log;
    for (const std::string& line : testsupport::SplitLines(result.log))
        EXPECT_NE(line.compare(0, 24, "2026-01-01 00:00:00 [1] "), 0) << line;
    for (const char* raw : {"\x1b", "\a", "\r", "\xc2\x85", "\xe2\x80\xa8"})
        EXPECT_EQ(result.log.find(raw), std::string::npos)
            << "raw byte " << static_cast<int>(static_cast<unsigned char>(raw[0]));
}

}  // namespace
}  // namespace e2esilent
