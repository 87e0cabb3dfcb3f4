// Disk-image manager: attaching, detaching, the private mount folder and finding an image that
// someone else attached, against the stand-in tool.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "DiskImageFixture.h"
#include "DiskImageManager.h"
#include "FileSystemUtilsMac.h"
#include "StandInToolState.h"

using diskimagetest::Args;
using diskimagetest::ArgumentsOf;
using diskimagetest::DiskImageTest;
using diskimagetest::EntitiesAnswer;
using diskimagetest::Exists;
using diskimagetest::Volume;

namespace {

std::string DevEntry(DiskImageManager& manager) {
    FileSystemPath device("/none");
    return manager.GetDevEntry(device) ? device.AsUTF8String() : "<none>";
}

std::string MountPoint(DiskImageManager& manager) {
    FileSystemPath folder("/none");
    return manager.GetMountPoint(folder) ? folder.AsUTF8String() : "<none>";
}

// Holds for attach calls only: program, attach, -stdinpass, -noverify and -mountpoint take indexes
// 0 to 4, so the folder is at 5. On a shorter call, such as a detach with four arguments, at()
// throws.
std::string MountFolderOf(const std::vector<diskimagetest::ToolCall>& calls, size_t index) {
    return calls.at(index).args.at(5);
}

}  // namespace

// One object owns at most one attached image at a time. While it does, its other operations answer
// false without running the tool, and Unmount() is the way back.
TEST_F(DiskImageTest, MountedImageRefusesFurtherWorkUntilDetached) {
    std::string image = MakeImage("images/App.dmg");
    DiskImageManager manager{FileSystemPath(image)};
    ASSERT_TRUE(manager.MountAtPath(FileSystemPath(At("mnt/App"))));
    EXPECT_TRUE(manager.IsMounted());
    // The whole disk comes first in the answer and has no mount folder: the volume is read.
    EXPECT_EQ(DevEntry(manager), "/dev/disk1s1");
    EXPECT_EQ(MountPoint(manager), At("mnt/App"));

    FileSystemPath out("/untouched");
    // These five calls would each run the tool on an unmounted object. Here they must stop
    // earlier, which the count of one call below confirms.
    EXPECT_FALSE(manager.MountAtPath(FileSystemPath(At("mnt/Other"))));
    EXPECT_FALSE(manager.MountHidden());
    EXPECT_FALSE(manager.FindMountPoint(out));
    EXPECT_FALSE(manager.CompressDiskImage(FileSystemPath(image), out));
    EXPECT_FALSE(manager.CreateReadWriteDiskImage(FileSystemPath(image), out));
    EXPECT_EQ(out.AsUTF8String(), "/untouched");
    EXPECT_EQ(Calls().size(), 1u) << "nothing but the first attach ran";
    // The tool makes the mount folder when it attaches, so its absence shows that the second
    // attach never got that far.
    EXPECT_FALSE(Exists(At("mnt/Other")));

    EXPECT_TRUE(manager.Unmount(FileSystemPath("/unused")));
    EXPECT_FALSE(manager.IsMounted());
    EXPECT_TRUE(AttachedImages().empty());
    // A successful detach also drops the kept attach answer, so no stale device can be read
    // afterwards.
    EXPECT_EQ(DevEntry(manager), "<none>");
    // Not mounted now: true at once, nothing run.
    EXPECT_TRUE(manager.Unmount(FileSystemPath("/unused")));
    // One attach and one detach; the second Unmount() added nothing.
    EXPECT_EQ(Calls().size(), 2u);
}

// The attach answer is kept apart from the mounted state, so an object can know a device without
// being mounted. Unmount() has to clear that answer even when there is nothing to detach.
TEST_F(DiskImageTest, UnmountWithoutMountRunsNothingAndForgetsTheKeptAnswer) {
    std::string image = MakeImage("images/App.dmg");
    {
        DiskImageManager fresh{FileSystemPath(image)};
        EXPECT_TRUE(fresh.Unmount(FileSystemPath("/unused")));
        EXPECT_FALSE(fresh.IsMounted());
    }
    EXPECT_TRUE(Calls().empty());

    // An attach that fails but still answers a list leaves it kept until the unmount.
    std::string answer = WriteAnswer("answer.plist", EntitiesAnswer({Volume("/dev/disk7s1", "/Volumes/App")}));
    // The tool prints the named file and exits with 1. It splits fixture lines at white space, so
    // the path must not contain any.
    SetToolFixture("attach status 1 " + answer + "\n");
    DiskImageManager manager{FileSystemPath(image)};
    EXPECT_FALSE(manager.MountAtPath(FileSystemPath(At("mnt/App"))));
    EXPECT_FALSE(manager.IsMounted());
    // A readable device is no proof of a mount: the exit status decides IsMounted(), the kept text
    // decides what the getters answer.
    EXPECT_EQ(DevEntry(manager), "/dev/disk7s1");
    EXPECT_TRUE(manager.Unmount(FileSystemPath("/unused")));
    EXPECT_EQ(DevEntry(manager), "<none>");
    EXPECT_EQ(MountPoint(manager), "<none>");
    EXPECT_EQ(Calls().size(), 1u) << "no detach ran";
}

TEST_F(DiskImageTest, EachAttachIsReadFromItsOwnAnswer) {
    std::string image = MakeImage("images/App.dmg");
    DiskImageManager manager{FileSystemPath(image)};
    // A failed attach's message must not stand in front of the next attach's list.
    SetToolFixture("attach status 1\n");
    EXPECT_FALSE(manager.MountAtPath(FileSystemPath(At("mnt/App"))));
    // The failure message is kept as well, but it is no property list, so the getters find nothing
    // in it.
    EXPECT_EQ(DevEntry(manager), "<none>");
    ClearToolFixture();
    ASSERT_TRUE(manager.MountAtPath(FileSystemPath(At("mnt/App"))));
    // The failed attach recorded no image, so this one is the first in the tool's list and gets
    // disk 1.
    EXPECT_EQ(DevEntry(manager), "/dev/disk1s1");
    EXPECT_EQ(MountPoint(manager), At("mnt/App"));

    // A failed detach keeps the object mounted and its device readable, so it can be tried again.
    SetToolFixture("detach status 16\n");
    // The fixture names "detach", so other commands would still work. The tool prints a failure
    // message here, and that must not replace the kept attach answer, from which the next try
    // takes its device.
    EXPECT_FALSE(manager.Unmount(FileSystemPath("/unused")));
    EXPECT_TRUE(manager.IsMounted());
    EXPECT_EQ(DevEntry(manager), "/dev/disk1s1");
    EXPECT_EQ(MountPoint(manager), At("mnt/App"));
    // So does a tool gone missing in between.
    ClearToolFixture();
    RemoveTool();
    EXPECT_FALSE(manager.Unmount(FileSystemPath("/unused")));
    EXPECT_TRUE(manager.IsMounted());
    // Reinstalling brings back just the program. The state folder was left in place, so the tool
    // still lists the image and can detach it.
    InstallTool();
    EXPECT_TRUE(manager.Unmount(FileSystemPath("/unused")));
    EXPECT_FALSE(manager.IsMounted());
    EXPECT_TRUE(AttachedImages().empty());

    // Unmount() was tried three times, but only two detaches are listed: with the tool gone,
    // nothing ran that could record the second try.
    std::vector<Args> expected = {
        {"attach", "-stdinpass", "-noverify", "-mountpoint", At("mnt/App"), "-plist", image},
        {"attach", "-stdinpass", "-noverify", "-mountpoint", At("mnt/App"), "-plist", image},
        {"detach", "-force", "/dev/disk1s1"},
        {"detach", "-force", "/dev/disk1s1"},
    };
    EXPECT_EQ(ArgumentsOf(Calls()), expected);
}

// The tool exits with 0 in these cases, so the object counts as mounted although its answer names
// no usable device. Unmount() then has no target and must fail instead of claiming success.
TEST_F(DiskImageTest, UnreadableAttachAnswerLeavesNothingToDetach) {
    std::string image = MakeImage("images/App.dmg");
    struct Case {
        const char* name;
        std::string fixture;
    } cases[] = {
        {"garbage", "attach garbage\n"},
        {"relative paths", "attach answer " + WriteAnswer("relative.plist",
                                                          EntitiesAnswer({Volume("disk3s1", "Volumes/App")})) + "\n"},
        {"over-long mount folder",
         "attach answer " +
             WriteAnswer("long.plist", EntitiesAnswer({Volume("/dev/disk3s1", "/" + std::string(1100, 'm'))})) + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetToolFixture(c.fixture);
        // The log runs on over the cases, so each one is compared with its own starting count.
        size_t before = Calls().size();
        DiskImageManager manager{FileSystemPath(image)};
        // The tool said it attached the image; where to, cannot be read back.
        EXPECT_TRUE(manager.MountAtPath(FileSystemPath(At("mnt/App"))));
        EXPECT_EQ(DevEntry(manager), "<none>");
        EXPECT_EQ(MountPoint(manager), "<none>");
        EXPECT_FALSE(manager.Unmount(FileSystemPath("/unused")));
        // The failed Unmount() must not clear the mounted state, since the tool reported the image
        // as attached.
        EXPECT_TRUE(manager.IsMounted());
        EXPECT_EQ(Calls().size(), before + 1) << "no detach without a target";
    }
}

// The private folder belongs to the manager object, not to a single mount: it outlives a detach,
// serves the next MountHidden() and goes with the object.
TEST_F(DiskImageTest, MountHiddenReusesItsPrivateFolderAndRemovesItAtTheEnd) {
    std::string image = MakeImage("images/App.dmg");
    std::string folder;
    {
        DiskImageManager manager{FileSystemPath(image)};
        ASSERT_TRUE(manager.MountHidden());
        folder = MountPoint(manager);
        // rfind with position 0 matches at the start only, so this checks that the folder's path
        // begins with the root's temporary folder and the private prefix.
        EXPECT_EQ(folder.rfind(At("tmp/.tempdir"), 0), 0u) << folder;
        EXPECT_TRUE(manager.Unmount(FileSystemPath("/unused")));
        ASSERT_TRUE(manager.MountHidden());
        EXPECT_EQ(MountPoint(manager), folder);
        EXPECT_TRUE(manager.Unmount(FileSystemPath("/unused")));
        std::vector<diskimagetest::ToolCall> calls = Calls();
        // The calls are attach, detach, attach, detach, so the attaches are at 0 and 2. The
        // assertion stops the test before those indexes are used on a shorter list.
        ASSERT_EQ(calls.size(), 4u);
        EXPECT_EQ(MountFolderOf(calls, 0), folder);
        EXPECT_EQ(MountFolderOf(calls, 2), folder);
        // Still inside the block: after the last detach the folder stays until the manager is
        // destroyed.
        EXPECT_TRUE(Exists(folder));
    }
    EXPECT_FALSE(Exists(folder));
}

// The destructor does not detach, so it must also leave the private folder alone while the image
// is attached there.
TEST_F(DiskImageTest, DestroyingAMountedObjectLeavesTheImageAttached) {
    std::string image = MakeImage("images/App.dmg");
    std::string folder;
    {
        DiskImageManager manager{FileSystemPath(image)};
        ASSERT_TRUE(manager.MountHidden());
        folder = MountPoint(manager);
    }
    ASSERT_EQ(AttachedImages().size(), 1u);
    EXPECT_EQ(AttachedImages()[0].mountFolder, folder);
    // The tool puts this marker into the mount folder as the volume's content. Cleaning up the
    // folder with its contents would have deleted it.
    EXPECT_TRUE(Exists(folder + "/" + standintool::kVolumeMarker)) << "the attached volume and its folder stay";
    EXPECT_EQ(Calls().size(), 1u) << "no detach on destruction";
}

TEST_F(DiskImageTest, FindMountPointFindsTheImageThroughALink) {
    std::string other = MakeImage("images/Other.dmg");
    std::string image = MakeImage("images/App.dmg");
    // The link has another name and lies in another folder than the image, so comparing path texts
    // cannot match the two; the link has to be followed.
    ASSERT_EQ(symlink(image.c_str(), At("App-link.dmg").c_str()), 0);

    DiskImageManager otherOwner{FileSystemPath(other)};
    DiskImageManager owner{FileSystemPath(image)};
    // Attached first and therefore listed first, so a finder that took the first entry instead of
    // matching the image would answer mnt/Other.
    ASSERT_TRUE(otherOwner.MountAtPath(FileSystemPath(At("mnt/Other"))));
    ASSERT_TRUE(owner.MountAtPath(FileSystemPath(At("mnt/App"))));

    // A separate object that mounted nothing itself, so its answer has to come from the tool's
    // listing.
    DiskImageManager finder{FileSystemPath(At("App-link.dmg"))};
    FileSystemPath found("/none");
    ASSERT_TRUE(finder.FindMountPoint(found));
    EXPECT_EQ(found.AsUTF8String(), At("mnt/App"));
    EXPECT_EQ(ArgumentsOf(Calls()).back(), (Args{"info", "-plist"}));

    // An image attached by nobody is found nowhere.
    DiskImageManager stranger{FileSystemPath(MakeImage("images/Stranger.dmg"))};
    FileSystemPath none("/none");
    EXPECT_FALSE(stranger.FindMountPoint(none));
    EXPECT_EQ(none.AsUTF8String(), "/none");
}

TEST_F(DiskImageTest, FindMountPointReadsOnlyAUsableListing) {
    std::string image = MakeImage("images/App.dmg");
    // The listing and its entries are put together unescaped in the shape of the tool's own "info
    // -plist" answer, so single parts can be left out or spoiled.
    auto Listing = [&](const std::string& entries) {
        return "<plist version=\"1.0\"><dict><key>images</key><array>" + entries + "</array></dict></plist>";
    };
    auto Image = [](const std::string& path, const std::string& entities) {
        return "<dict><key>image-path</key><string>" + path + "</string><key>system-entities</key><array>" +
               entities + "</array></dict>";
    };
    const std::string wholeDisk = "<dict><key>dev-entry</key><string>/dev/disk2</string></dict>";
    const std::string volume = Volume("/dev/disk2s1", "/Volumes/App");
    // Writes the file while the table is being built and gives back the fixture line naming it.
    // The files exist side by side before the loop starts, so each case needs its own name.
    auto Answer = [&](const std::string& name, const std::string& listing) {
        return "info answer " + WriteAnswer(name, listing) + "\n";
    };
    struct Case {
        const char* name;
        std::string fixture;
        const char* found;  // nullptr: not found
    } cases[] = {
        {"unusable entries passed over",
         Answer("passed.plist", Listing("<string>x</string><dict><key>system-entities</key><array/></dict>" +
                                        Image("images/App.dmg", volume) + Image("/", volume) +
                                        Image(image, wholeDisk + volume))),
         "/Volumes/App"},
        {"first entry of the image decides",
         Answer("first.plist", Listing(Image(image, wholeDisk) + Image(image, volume))), nullptr},
        {"mount folder that is no valid path",
         Answer("invalid.plist", Listing(Image(image, Volume("/dev/disk2s1", "Volumes/App")))), nullptr},
        {"images not an array",
         Answer("dict.plist", "<plist version=\"1.0\"><dict><key>images</key><dict/></dict></plist>"), nullptr},
        {"garbage", "info garbage\n", nullptr},
        {"failing tool", "info status 1\n", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetToolFixture(c.fixture);
        DiskImageManager manager{FileSystemPath(image)};
        FileSystemPath found("/none");
        // In the first case a string, an entry without a path, a relative path and "/" are passed
        // over before the image's own entry gives /Volumes/App. In the second, the image's first
        // entry has no mount folder, and the good one after it is not tried.
        EXPECT_EQ(manager.FindMountPoint(found), c.found != nullptr);
        EXPECT_EQ(found.AsUTF8String(), c.found != nullptr ? c.found : "/none");
    }
}

// Under a root whose temporary folder is too long for a path (while the tool's path is not),
// the private mount folder cannot be named: MountHidden answers false and leaves nothing behind.
TEST(DiskImageLongRoot, MountHiddenAnswersFalseWhenItsFolderCannotBeNamed) {
    // This test builds its root by hand, because the fixture's own root is not stretched to a
    // chosen length.
    testsupport::TempDir base("quarnix-diskimage");
    // 1004 bytes: "/tmp/.tempdir" and eight characters make 1025, "/usr/bin/hdiutil" 1020.
    const size_t rootLength = 1004;
    std::string root = base.path();
    while (root.size() < rootLength) {
        size_t rest = rootLength - root.size();
        // With 352 bytes to go, a slash and 150 characters leave 201, which a slash and 200
        // characters fill exactly. A step of 151 is taken only above 201, so more than 50 bytes
        // remain after it and the last name cannot be empty.
        root += "/" + std::string(rest > 201 ? 150 : rest - 1, 'r');
    }
    // One byte more or less could move a path over the limit or back under it, so the test stops
    // if the length is off.
    ASSERT_EQ(root.size(), rootLength);
    testsupport::UseRoot(root);
    testsupport::MakeDirs(root + "/usr/bin");
    std::filesystem::copy_file(DISKIMAGE_STAND_IN_TOOL, root + "/usr/bin/hdiutil");
    ASSERT_EQ(chmod((root + "/usr/bin/hdiutil").c_str(), 0755), 0);
    // The image lies directly under the short base folder, so its own path cannot be the reason
    // for the failure.
    testsupport::WriteFile(base / "App.dmg", "disk image\n");

    FileSystemPath unchanged("/unchanged");
    // Calling the folder helper directly shows that naming the folder is what fails, before
    // MountHidden() is tried.
    EXPECT_FALSE(FileSystemUtilsMac::CreateTemporaryDirectory(unchanged));
    EXPECT_EQ(unchanged.AsUTF8String(), "/unchanged");
    DiskImageManager manager{FileSystemPath(base / "App.dmg")};
    EXPECT_FALSE(manager.MountHidden());
    EXPECT_FALSE(manager.IsMounted());
    std::vector<std::string> left;
    // opendir gives null when the temporary folder was never made, which counts as nothing left
    // behind.
    if (DIR* tmp = opendir((root + "/tmp").c_str())) {
        while (struct dirent* entry = readdir(tmp))
            if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..") left.push_back(entry->d_name);
        closedir(tmp);
    }
    // The message is evaluated only when the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(left.empty()) << left.front();

    // The tool itself is reachable under this root: only the folder's name stood in the way.
    EXPECT_TRUE(manager.MountAtPath(FileSystemPath(base / "mnt")));
    EXPECT_TRUE(manager.Unmount(FileSystemPath("/unused")));
}
