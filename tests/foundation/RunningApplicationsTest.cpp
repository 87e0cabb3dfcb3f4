// The list of running applications: executable names and bundle display names.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "Platform/RunningProcesses.h"
#include "ProcessUtilsMac.h"
#include "RunningProgram.h"
#include "TestSupport.h"

namespace {

// Starts real processes from bundle folders made on the spot and checks which name pairs the
// listing reports for them, then asks the bundle-name lookup directly about nested paths, damaged
// property lists and planted files. Each test builds its folders in a temporary directory of its
// own, and this property list is the usable sample they share. Its display name differs from the
// executable and folder names, so an answer of Orvex Tool Deluxe can only have come from reading
// the file.
const char* const kInfoPlist =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<plist version=\"1.0\"><dict>\n"
    "<key>CFBundleExecutable</key><string>OrvexTool</string>\n"
    "<key>CFBundleName</key><string>Orvex Tool Deluxe</string>\n"
    "</dict></plist>\n";

// Both halves must match in the same pair, so an executable listed under another program's display
// name does not count.
bool Listed(const std::vector<std::pair<std::string, std::string> >& pairs, const std::string& executable,
            const std::string& display) {
    for (const auto& pair : pairs)
        if (pair.first == executable && pair.second == display) return true;
    return false;
}

}  // namespace

TEST(RunningApplications, BundleNameOrExecutableName) {
    testsupport::TempDir dir;
    testsupport::MakeDirs(dir / "Orvex Tool.app/Contents/MacOS");
    testsupport::WriteFile(dir / "Orvex Tool.app/Contents/Info.plist", kInfoPlist);
    testsupport::MakeDirs(dir / "Plain.app/Contents/MacOS");  // a bundle without Info.plist
    // Each object copies sleep to its path, so the folder has to exist first, and waits until
    // /proc shows the child running that copy or its tries run out.
    RunningProgram bundled(dir / "Orvex Tool.app/Contents/MacOS/OrvexTool");
    RunningProgram unbundled(dir / "quarnix-plain-tool");
    RunningProgram noPlist(dir / "Plain.app/Contents/MacOS/PlainTool");

    // The entry already present shows that the call adds to the list and leaves earlier content at
    // the front.
    std::vector<std::pair<std::string, std::string> > pairs = {{"kept", "kept"}};
    EXPECT_TRUE(ProcessUtilsMac::GetRunningApplicationNamePairsOnMac(pairs));
    EXPECT_EQ(pairs.front(), std::make_pair(std::string("kept"), std::string("kept")));
    EXPECT_TRUE(Listed(pairs, "OrvexTool", "Orvex Tool Deluxe"));
    EXPECT_TRUE(Listed(pairs, "quarnix-plain-tool", "quarnix-plain-tool"));
    EXPECT_TRUE(Listed(pairs, "PlainTool", "PlainTool"));
    for (const auto& pair : pairs) EXPECT_FALSE(pair.first.empty());
}

TEST(RunningApplications, BundleNameLookup) {
    testsupport::TempDir dir;
    testsupport::MakeDirs(dir / "A.app/Contents/MacOS/sub");
    testsupport::WriteFile(dir / "A.app/Contents/Info.plist", kInfoPlist);
    EXPECT_EQ(Platform::BundleNameForExecutable(dir / "A.app/Contents/MacOS/x"), "Orvex Tool Deluxe");
    EXPECT_EQ(Platform::BundleNameForExecutable(dir / "A.app/Contents/MacOS/sub/x"), "Orvex Tool Deluxe");
    // Outside a bundle the answer is an empty string, not the executable name; falling back to
    // that name shows up only in the listing.
    EXPECT_EQ(Platform::BundleNameForExecutable(dir / "x"), "");
    testsupport::MakeDirs(dir / "B.app/Contents");
    testsupport::WriteFile(dir / "B.app/Contents/Info.plist", "<plist><dict><key>CFBundleName</key>");
    EXPECT_EQ(Platform::BundleNameForExecutable(dir / "B.app/x"), "");  // not a property list
    testsupport::MakeDirs(dir / "C.app/Contents");
    testsupport::WriteFile(dir / "C.app/Contents/Info.plist",
                           "<plist><dict><key>CFBundleName</key><integer>3</integer></dict></plist>");
    EXPECT_EQ(Platform::BundleNameForExecutable(dir / "C.app/x"), "");  // not a string
}

TEST(RunningApplications, PlantedInfoPlistIsNeverFollowedOrWaitedOn) {
    // Any user can start a program from a bundle of their own; its Info.plist must not hold up
    // or mislead an administrator's run.
    testsupport::TempDir dir;
    testsupport::MakeDirs(dir / "Fifo.app/Contents/MacOS");
    // Opening a FIFO for reading normally blocks until a writer comes, and none does here, so a
    // plain open would hang the test.
    ASSERT_EQ(mkfifo((dir / "Fifo.app/Contents/Info.plist").c_str(), 0644), 0);
    EXPECT_EQ(Platform::BundleNameForExecutable(dir / "Fifo.app/Contents/MacOS/x"), "");

    testsupport::WriteFile(dir / "elsewhere.plist", kInfoPlist);
    testsupport::MakeDirs(dir / "Link.app/Contents/MacOS");
    // The link leads to the same text that gives a name elsewhere, so the empty answer comes from
    // the link, not the content.
    ASSERT_EQ(symlink((dir / "elsewhere.plist").c_str(), (dir / "Link.app/Contents/Info.plist").c_str()), 0);
    EXPECT_EQ(Platform::BundleNameForExecutable(dir / "Link.app/Contents/MacOS/x"), "");

    testsupport::MakeDirs(dir / "Huge.app/Contents/MacOS");
    // 2 << 20 is 2 * 1048576 = 2097152, so 2 MiB of spaces precede the list.
    testsupport::WriteFile(dir / "Huge.app/Contents/Info.plist", std::string(2 << 20, ' ') + kInfoPlist);
    EXPECT_EQ(Platform::BundleNameForExecutable(dir / "Huge.app/Contents/MacOS/x"), "");
}
