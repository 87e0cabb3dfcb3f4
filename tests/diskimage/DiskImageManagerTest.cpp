// Disk-image manager: the tool's argument lists, image creation and conversion, a missing or
// failing tool, and reading the attach answer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "DiskImageFixture.h"
#include "DiskImageManager.h"

using diskimagetest::Args;
using diskimagetest::ArgumentsOf;
using diskimagetest::DiskImageTest;
using diskimagetest::EntitiesAnswer;
using diskimagetest::Exists;
using diskimagetest::StringItem;
using diskimagetest::Volume;

namespace {

// Unlike Volume(), this takes the keys as they come, so a case can leave out the mount folder or
// give it a value that is not a string.
std::string Entity(const std::string& keys) { return "<dict>" + keys + "</dict>"; }

}  // namespace

// The operations run in one sequence and the whole call log is compared at the end, so an extra,
// missing or reordered run of the tool fails the test as well as a wrong argument.
TEST_F(DiskImageTest, EachOperationRunsTheToolWithItsFixedArgumentsAndNoInput) {
    std::string image = MakeImage("images/App.dmg");
    // The source folder has to exist, since CreateDiskImage answers false for a missing one
    // without running the tool.
    testsupport::MakeDirs(At("content"));
    FileSystemPath created(At("images/New.dmg"));
    std::string volume = "New Volume";
    EXPECT_TRUE(DiskImageManager::CreateDiskImage(FileSystemPath(At("content")), created, volume));
    EXPECT_TRUE(Exists(At("images/New.dmg")));

    DiskImageManager manager{FileSystemPath(image)};
    FileSystemPath out("/");
    EXPECT_TRUE(manager.CompressDiskImage(FileSystemPath(image), out));
    EXPECT_TRUE(manager.CreateReadWriteDiskImage(FileSystemPath(image), out));
    EXPECT_TRUE(manager.MountAtPath(FileSystemPath(At("mnt/App"))));
    // The path given here does not reach the tool: the expected detach names /dev/disk1s1, the
    // device read from the attach answer.
    EXPECT_TRUE(manager.Unmount(FileSystemPath("/unused")));
    // The image is no longer mounted by this object, so the lookup does run the tool. It accounts
    // for the closing "info -plist" in the expected list.
    EXPECT_FALSE(manager.FindMountPoint(out));  // detached again: listed nowhere

    std::vector<Args> expected = {
        {"create", "-srcFolder", At("content"), "-volname", "New Volume", At("images/New.dmg")},
        {"convert", "-format", "UDZO", "-o", At("images/App_compressed.dmg"), image},
        {"convert", "-format", "UDRW", "-o", At("images/App_new.dmg"), image},
        {"attach", "-stdinpass", "-noverify", "-mountpoint", At("mnt/App"), "-plist", image},
        {"detach", "-force", "/dev/disk1s1"},  // the volume, not the whole disk listed before it
        {"info", "-plist"},
    };
    std::vector<diskimagetest::ToolCall> calls = Calls();
    EXPECT_EQ(ArgumentsOf(calls), expected);
    // The tool reads its standard input to the end before it records a call, so a count of 0 shows
    // that the input was closed empty, even for the attach with -stdinpass.
    for (const diskimagetest::ToolCall& call : calls) {
        EXPECT_EQ(call.args.at(0), Tool());
        EXPECT_EQ(call.inputBytes, 0u) << "no passphrase or other input is written";
    }
}

TEST_F(DiskImageTest, ConvertedImageIsKeptBesideTheSourceUnderItsNewName) {
    struct Case {
        const char* source;
        bool compress;
        const char* converted;
        const char* format;
    } cases[] = {
        {"images/App.dmg", true, "images/App_compressed.dmg", "UDZO"},
        {"images/App.dmg", false, "images/App_new.dmg", "UDRW"},
        // Only the last ".dmg" is the file's own.
        {"Media.dmg/App.dmg", true, "Media.dmg/App_compressed.dmg", "UDZO"},
        {"Media.dmg/App.dmg", false, "Media.dmg/App_new.dmg", "UDRW"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.converted);
        // The source is written anew for each case, because two cases share each source path and
        // the check below compares its text.
        std::string source = MakeImage(c.source);
        DiskImageManager manager{FileSystemPath(source)};
        FileSystemPath out("/untouched");
        bool made = c.compress ? manager.CompressDiskImage(FileSystemPath(source), out)
                               : manager.CreateReadWriteDiskImage(FileSystemPath(source), out);
        EXPECT_TRUE(made);
        EXPECT_EQ(out.AsUTF8String(), At(c.converted));
        EXPECT_EQ(testsupport::ReadFile(At(c.converted)), std::string(c.format) + " image of " + source + "\n");
        EXPECT_EQ(testsupport::ReadFile(source), "disk image\n") << "the source image stays as it was";
        ASSERT_EQ(unlink(At(c.converted).c_str()), 0);
    }
}

// The first two cases are refused before the tool starts, the last two after it ran. runsTool
// tells them apart, since both kinds answer false.
TEST_F(DiskImageTest, ConversionThatMakesNoSeparateImageAnswersFalse) {
    std::string image = MakeImage("images/App.dmg");
    std::string unnamed = MakeImage("images/App.img");
    struct Case {
        const char* name;
        std::string source;
        const char* fixture;
        bool runsTool;
    } cases[] = {
        {"no .dmg to name the converted image by", unnamed, "", false},
        {"source image missing", At("images/Gone.dmg"), "", false},
        {"tool fails", image, "convert status 1\n", true},
        {"tool makes nothing", image, "convert nothing\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty fixture text replaces the one before and matches no command, so the tool would
        // do its normal work if it were run.
        SetToolFixture(c.fixture);
        // The call log grows over the whole test, so each case is measured against the count at
        // its start.
        size_t before = Calls().size();
        DiskImageManager manager{FileSystemPath(c.source)};
        for (bool compress : {true, false}) {
            FileSystemPath out("/untouched");
            EXPECT_FALSE(compress ? manager.CompressDiskImage(FileSystemPath(c.source), out)
                                  : manager.CreateReadWriteDiskImage(FileSystemPath(c.source), out));
            // The output path is written on success only; a failed conversion must leave the
            // caller's value alone.
            EXPECT_EQ(out.AsUTF8String(), "/untouched");
        }
        // Two runs are expected because the inner loop tries both conversions, one tool call each.
        EXPECT_EQ(Calls().size(), before + (c.runsTool ? 2 : 0));
    }
    EXPECT_EQ(testsupport::ReadFile(image), "disk image\n");
    EXPECT_EQ(testsupport::ReadFile(unnamed), "disk image\n");
    EXPECT_FALSE(Exists(At("images/App_compressed.dmg")));
    EXPECT_FALSE(Exists(At("images/App_new.dmg")));
}

TEST_F(DiskImageTest, CreateNeedsAnExistingSourceFolder) {
    FileSystemPath created(At("New.dmg"));
    std::string volume = "New";
    // An empty call log shows that the missing folder was noticed before the tool was started, not
    // reported by it.
    EXPECT_FALSE(DiskImageManager::CreateDiskImage(FileSystemPath(At("no-such-folder")), created, volume));
    EXPECT_TRUE(Calls().empty());
    EXPECT_FALSE(Exists(At("New.dmg")));
}

TEST_F(DiskImageTest, MissingOrFailingToolAnswersFalse) {
    std::string image = MakeImage("images/App.dmg");
    testsupport::MakeDirs(At("content"));
    // Each operation takes the manager so that one table serves both the failing and the missing
    // tool. CreateDiskImage is static and ignores it.
    typedef std::function<bool(DiskImageManager&)> Operation;
    struct Named {
        const char* name;
        Operation run;
    } operations[] = {
        {"CreateDiskImage",
         [&](DiskImageManager&) {
             FileSystemPath created(At("New.dmg"));
             std::string volume = "New";
             return DiskImageManager::CreateDiskImage(FileSystemPath(At("content")), created, volume);
         }},
        {"CompressDiskImage",
         [&](DiskImageManager& m) {
             FileSystemPath out("/");
             return m.CompressDiskImage(FileSystemPath(image), out);
         }},
        {"CreateReadWriteDiskImage",
         [&](DiskImageManager& m) {
             FileSystemPath out("/");
             return m.CreateReadWriteDiskImage(FileSystemPath(image), out);
         }},
        {"MountAtPath", [&](DiskImageManager& m) { return m.MountAtPath(FileSystemPath(At("mnt/App"))); }},
        {"MountHidden", [](DiskImageManager& m) { return m.MountHidden(); }},
        {"FindMountPoint",
         [](DiskImageManager& m) {
             FileSystemPath out("/");
             return m.FindMountPoint(out);
         }},
    };

    // A failing tool: it ran and its status decided.
    SetToolFixture("* status 3\n");
    // The "*" in the fixture matches whatever command the tool is given, so one line makes each
    // operation in the table fail.
    for (const Named& op : operations) {
        SCOPED_TRACE(op.name);
        size_t before = Calls().size();
        {
            // The inner block destroys the manager before the calls are counted, so a tool run
            // made by its destructor would show up in the count too.
            DiskImageManager manager{FileSystemPath(image)};
            EXPECT_FALSE(op.run(manager));
            EXPECT_FALSE(manager.IsMounted());
        }
        // Exactly one more call means that a failure is neither retried nor followed by a detach.
        EXPECT_EQ(Calls().size(), before + 1);
    }
    // The private folder of the failed hidden attach went with its object.
    EXPECT_TRUE(std::filesystem::is_empty(At("tmp")));

    // No tool: nothing runs and nothing is made.
    RemoveTool();
    // The log lies in the tool's state folder and outlives the removed program, so it can still be
    // read and compared.
    size_t before = Calls().size();
    for (const Named& op : operations) {
        SCOPED_TRACE(op.name);
        DiskImageManager manager{FileSystemPath(image)};
        EXPECT_FALSE(op.run(manager));
        EXPECT_FALSE(manager.IsMounted());
    }
    EXPECT_EQ(Calls().size(), before);
    // In this setup it is the tool that makes the mount folder. A "mnt" found here would mean that
    // the manager had made it by itself or that an attach had done its work.
    for (const char* made : {"New.dmg", "images/App_compressed.dmg", "images/App_new.dmg", "mnt"})
        EXPECT_FALSE(Exists(At(made))) << made;
}

// The answer is parsed by a static method from bytes in memory, so this test needs neither a root
// nor the tool.
TEST(DiskImageOutputTest, AttachAnswerGivesTheFirstEntityWithMountFolderAndDevice) {
    const std::string wholeDisk = Entity(StringItem("content-hint", "GUID_partition_scheme") + StringItem("dev-entry", "/dev/disk4"));
    const std::string volume = Volume("/dev/disk4s1", "/Volumes/App");
    // This entry is passed over when an earlier one is usable, and is the answer when those before
    // it lack a usable device or mount folder.
    const std::string later = Volume("/dev/disk4s2", "/Volumes/Other");
    // A slash and one name of 300 characters: absolute, yet still refused as a path because of its
    // length.
    const std::string longPath = "/" + std::string(300, 'v');
    struct Case {
        const char* name;
        std::string output;
        bool found;
        const char* mountPoint;
        const char* devEntry;
    } cases[] = {
        {"whole disk skipped", EntitiesAnswer({wholeDisk, volume, later}), true, "/Volumes/App", "/dev/disk4s1"},
        {"unusable entries skipped",
         EntitiesAnswer({"<string>not a dictionary</string>",
                         Entity("<key>mount-point</key><integer>3</integer>" + StringItem("dev-entry", "/dev/disk4s9")),
                         Volume("", "/Volumes/Empty"),
                         Volume("/dev/disk4s8", ""), later}),
         true, "/Volumes/Other", "/dev/disk4s2"},
        {"no mounted entity", EntitiesAnswer({wholeDisk}), false, "", ""},
        {"no entities", EntitiesAnswer({}), false, "", ""},
        {"entities not an array",
         "<plist version=\"1.0\"><dict><key>system-entities</key><dict/></dict></plist>", false, "", ""},
        {"top level not a dictionary", "<plist version=\"1.0\"><array/></plist>", false, "", ""},
        {"not a property list", "hdiutil: attach failed - no mountable file systems\n", false, "", ""},
        {"failure text before the list", "hdiutil: attach failed\n" + EntitiesAnswer({volume}), false, "", ""},
        {"empty", "", false, "", ""},
        // Texts from the tool that are no valid path are no answer (and throw nothing).
        {"relative mount folder",
         EntitiesAnswer({Volume("/dev/disk4s1", "Volumes/App"), volume}),
         false, "", ""},
        {"relative device", EntitiesAnswer({Volume("disk4s1", "/Volumes/App")}),
         false, "", ""},
        {"over-long mount folder",
         EntitiesAnswer({Volume("/dev/disk4s1", longPath)}), false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The parser gets exactly the bytes of the text with no closing null, and an empty vector
        // for the "empty" case.
        std::vector<char> output(c.output.begin(), c.output.end());
        FileSystemPath mountPoint("/untouched/mount");
        FileSystemPath devEntry("/untouched/dev");
        EXPECT_EQ(DiskImageManager::ExtractInfoFromMountOutput(output, mountPoint, devEntry), c.found);
        // Both outputs change together or not at all. For "relative device" the mount folder
        // /Volumes/App is valid by itself, yet mountPoint must keep "/untouched/mount". For
        // "relative mount folder" a good volume follows the bad one, but the search does not go on
        // to it.
        EXPECT_EQ(mountPoint.AsUTF8String(), c.found ? c.mountPoint : "/untouched/mount");
        EXPECT_EQ(devEntry.AsUTF8String(), c.found ? c.devEntry : "/untouched/dev");
    }
}
