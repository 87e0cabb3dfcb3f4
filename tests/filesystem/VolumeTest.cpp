/*
 * Checks how a path is traced to the mount that holds it and what that volume then reports. Some
 * tests mount their own tmpfs through TmpfsMount, whose known size and options give exact answers,
 * and skip where mounting is not permitted. Others ask about the machine's own mounts and devices,
 * so they compare with what the system shows or check relations between answers. The type rule and
 * the mount table parser are tested on fixed text alone.
 */
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "FileSystemPath.h"
#include "FileSystemUtils.h"
#include "FileSystemVolume.h"
#include "Platform/BlockDevice.h"
#include "Platform/MountTable.h"
#include "Platform/VolumeCase.h"
#include "TestSupport.h"

using testsupport::TempDir;

namespace {

FileSystemPath P(const std::string& text) { return FileSystemPath(text); }

// The path need not exist, but a path for which no volume can be found makes the constructor
// throw, and the exception passes on to the calling test.
std::string RootOf(const FileSystemPath& path) {
    FileSystemPath root("/");
    EXPECT_TRUE(FileSystemVolume(path).RootPath(root));
    return root.AsUTF8String();
}

std::string RootOf(const std::string& path) { return RootOf(P(path)); }

// A tmpfs of its own for one test, taken away again at the end.
class TmpfsMount {
public:
    // Makes the folder first, since mount needs an existing target. A refused mount is remembered
    // instead of failing, so the test can skip. Declare the object after its TempDir, and an inner
    // mount after the outer one: destruction runs backwards and unmounts before the folder below
    // is removed.
    TmpfsMount(const std::string& target, const std::string& options) : mTarget(target) {
        testsupport::MakeDirs(target);
        mMounted = mount("quarnix-test", target.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~TmpfsMount() {
        // Detaching works even while something in the mount is still in use. Without the check, a
        // failed mount would lead to unmounting something this object did not mount.
        if (mMounted) umount2(mTarget.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mMounted; }

private:
    std::string mTarget;
    bool mMounted = false;
};

// Has to be a macro: GTEST_SKIP returns from the function it stands in, which must be the test
// itself.
#define REQUIRE_MOUNT(m) \
    if (!(m).mounted()) GTEST_SKIP() << "cannot mount a tmpfs here"

}  // namespace

TEST(Volumes, ATmpfsOfItsOwnAnswersEveryQuery) {
    TempDir dir;
    const std::string mnt = dir / "disk";
    TmpfsMount disk(mnt, "size=4m");
    REQUIRE_MOUNT(disk);

    // None of the trailing folders exist, so the lookup has to climb to the nearest existing one,
    // here the mount point.
    FileSystemVolume volume(P(mnt + "/not/yet/there"));
    FileSystemPath root("/");
    ASSERT_TRUE(volume.RootPath(root));
    EXPECT_EQ(root.AsUTF8String(), mnt);

    std::string type, name;
    ASSERT_TRUE(volume.FileSystemTypeName(type));
    EXPECT_EQ(type, "tmpfs");
    ASSERT_TRUE(volume.FriendlyNameUTF8(name));
    // The friendly name is the last component of the mount point.
    EXPECT_EQ(name, "disk");

    unsigned long long capacity = 0, freeBefore = 0, freeAfter = 0;
    ASSERT_TRUE(volume.CapacityInBytes(capacity));
    EXPECT_EQ(capacity, 4ull * 1024 * 1024);
    ASSERT_TRUE(volume.FreeSpaceInBytes(freeBefore));
    EXPECT_LE(freeBefore, capacity);
    // tmpfs hands out whole pages, and 1 MiB is a whole number of them, so free space drops by
    // exactly 1048576 bytes.
    testsupport::WriteFile(mnt + "/megabyte", std::string(1024 * 1024, 'x'));
    ASSERT_TRUE(volume.FreeSpaceInBytes(freeAfter));
    EXPECT_EQ(freeBefore - freeAfter, 1024ull * 1024);

    // Each starts as the opposite of the expected answer, so an unwritten result is noticed.
    bool writable = false, caseSensitive = false, local = true, removable = true;
    ASSERT_TRUE(volume.IsWritable(writable));
    EXPECT_TRUE(writable);
    ASSERT_TRUE(volume.IsCaseSensitive(caseSensitive));
    EXPECT_TRUE(caseSensitive);
    ASSERT_TRUE(volume.IsLocal(local));
    EXPECT_FALSE(local);  // mounted from no device
    ASSERT_TRUE(volume.IsRemovable(removable));
    EXPECT_FALSE(removable);

    // The same volume object is asked again after the remount, so writability must be looked up at
    // each query and not kept from construction.
    ASSERT_EQ(mount(nullptr, mnt.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
    ASSERT_TRUE(volume.IsWritable(writable));
    EXPECT_FALSE(writable);
}

TEST(Volumes, TheDeepestMountHoldingThePathIsTheRoot) {
    TempDir dir;
    const std::string outer = dir / "with space";
    // The kernel writes the space and the tab as octal escapes in its mount table, so these roots
    // are found only if the names are decoded.
    const std::string inner = outer + "/inner\tdir";
    TmpfsMount outerMount(outer, "size=1m");
    REQUIRE_MOUNT(outerMount);
    TmpfsMount innerMount(inner, "size=1m");
    REQUIRE_MOUNT(innerMount);
    // Begins with the inner mount's full name but is an ordinary folder of the outer one, so
    // matching must stop at a component boundary.
    testsupport::MakeDirs(outer + "/inner\tdirectory");
    testsupport::WriteFile(outer + "/file", "");

    EXPECT_EQ(RootOf(inner + "/a/b"), inner);
    EXPECT_EQ(RootOf(outer + "/inner\tdirectory/x"), outer);  // a name that only starts the same
    EXPECT_EQ(RootOf(outer), outer);
    // Expects the temporary folder to lie on the root mount.
    EXPECT_EQ(RootOf(dir.path()), "/");

    // Over-long text is climbed over as a missing folder is.
    FileSystemPath longPath(inner);
    // 300 exceeds the 255-byte name limit and 5000 the 4096-byte path limit, so the system reports
    // "too long" and not "missing"; the climb has to go on for both.
    longPath.AppendUTF8Segment(std::string(300, 'a')).AppendUTF8Segment(std::string(5000, 'b'));
    EXPECT_EQ(RootOf(longPath), inner);

    // Volumes are compared by their mount, not by the path given: a and b start from different
    // missing folders of the outer mount and are equal.
    FileSystemVolume a(P(outer + "/one")), b(P(outer + "/two/three")), c(P(inner));
    EXPECT_TRUE(a == b);
    EXPECT_TRUE(a != c);
    FileSystemVolume copy(c);
    copy = a;
    EXPECT_TRUE(copy == a);
    std::string name;
    ASSERT_TRUE(c.FriendlyNameUTF8(name));
    EXPECT_EQ(name, "inner\tdir");

    // A file where a folder is expected: no volume.
    try {
        // Here the system reports "not a directory", which ends the climb with an exception where
        // a missing folder would let it go on.
        FileSystemVolume nowhere(P(outer + "/file/below"));
        FAIL() << "a volume was found";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Unable to locate volume for path.");
    }
}

TEST(Volumes, TheMachinesOwnMounts) {
    FileSystemVolume startup(P("/"));
    std::string name;
    ASSERT_TRUE(startup.FriendlyNameUTF8(name));
    // The root has no last component to use, so its name is the slash itself.
    EXPECT_EQ(name, "/");
    unsigned long long capacity = 0, available = 0;
    ASSERT_TRUE(startup.CapacityInBytes(capacity));
    ASSERT_TRUE(startup.FreeSpaceInBytes(available));
    EXPECT_GT(capacity, 0u);
    EXPECT_LE(available, capacity);
    bool local = false, removable = true;
    ASSERT_TRUE(startup.IsLocal(local));
    ASSERT_TRUE(startup.IsRemovable(removable));
    // Checked one way only: a volume without a local device cannot be removable, while for a local
    // one the answer depends on the machine.
    if (!local) {
        EXPECT_FALSE(removable);
    }

    std::string type;
    EXPECT_EQ(RootOf("/proc/self/status"), "/proc");
    ASSERT_TRUE(FileSystemVolume(P("/proc/self")).FileSystemTypeName(type));
    EXPECT_EQ(type, "proc");
    struct stat shm;
    if (stat("/dev/shm", &shm) == 0) {
        EXPECT_EQ(RootOf("/dev/shm/not/there"), "/dev/shm");
        ASSERT_TRUE(FileSystemVolume(P("/dev/shm")).FileSystemTypeName(type));
        EXPECT_EQ(type, "tmpfs");
    }
}

TEST(Volumes, RemovableVolumeRootsLieInTheVolumesFolder) {
    TempDir dir;
    TmpfsMount disk(dir / "disk", "size=1m");
    REQUIRE_MOUNT(disk);
    FileSystemPath path("/unchanged");
    ASSERT_TRUE(FileSystemVolume(P("/usr")).RemovableVolumeRootPath("Stick", path));
    // /usr may be a mount of its own, so the expected text is worked out. The root case is
    // separate because joining "/" and "/Volumes" would double the slash.
    EXPECT_EQ(path.AsUTF8String(), RootOf("/usr") == "/" ? "/Volumes/Stick" : RootOf("/usr") + "/Volumes/Stick");
    ASSERT_TRUE(FileSystemVolume(P(dir / "disk")).RemovableVolumeRootPath("Stick", path));
    EXPECT_EQ(path.AsUTF8String(), dir / "disk/Volumes/Stick");
}

TEST(Volumes, CaseRuleFollowsTheFileSystemType) {
    for (const char* type : {"vfat", "msdos", "exfat", "ntfs", "ntfs3", "hfsplus", "cifs", "smb3"})
        EXPECT_FALSE(Platform::IsCaseSensitiveFileSystemType(type)) << type;
    // A type that is not known to ignore case counts as case-sensitive, the empty one included.
    // The type name is itself matched exactly, so "VFAT" is not "vfat".
    for (const char* type : {"ext4", "tmpfs", "xfs", "btrfs", "nfs", "overlay", "proc", "", "VFAT"})
        EXPECT_TRUE(Platform::IsCaseSensitiveFileSystemType(type)) << type;
}

TEST(MountTable, EntriesAreDecodedAndTheLongestHolderWins) {
    const std::string text =
        "27 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
        "30 27 0:27 / /mnt/a\\040b rw shared:5 master:2 - tmpfs tmp\\134fs rw\n"
        "31 27 0:28 / /mnt/a rw - nfs server:/export rw\n"
        "32 31 0:29 / /mnt/a rw - cifs //server/share rw\n"
        "malformed line\n"
        "33 27 0:30 / relative rw - tmpfs x rw\n";
    std::vector<Platform::MountEntry> entries = Platform::ParseMountInfo(text);
    // Six lines go in and four come out: the one without the expected fields and the one with a
    // relative mount point are dropped without failing the rest.
    ASSERT_EQ(entries.size(), 4u);
    // The escapes are octal: \040 is 32, a space, and \134 is 92, a backslash. This line also
    // carries two optional fields, "shared:5" and "master:2", which have to be skipped up to the
    // lone dash before the type is read.
    EXPECT_EQ(entries[1].mountPoint, "/mnt/a b");
    EXPECT_EQ(entries[1].type, "tmpfs");
    EXPECT_EQ(entries[1].source, "tmp\\fs");
    EXPECT_EQ(entries[1].id, 30u);
    EXPECT_EQ(entries[1].device, "0:27");
    EXPECT_EQ(entries[1].superOptions, "rw");

    // /mnt/ab belongs to "/" because /mnt/a matches whole components only. /mnt/a is mounted
    // twice, nfs and then cifs on top, so among equal mount points the later entry wins.
    struct Case {
        const char* path;
        const char* mountPoint;
        const char* type;
    } cases[] = {
        {"/", "/", "ext4"},         {"/mnt", "/", "ext4"},          {"/mnt/ab", "/", "ext4"},
        {"/mnt/a", "/mnt/a", "cifs"}, {"/mnt/a/x/y", "/mnt/a", "cifs"}, {"/mnt/a b/c", "/mnt/a b", "tmpfs"},
    };
    for (const Case& c : cases) {
        Platform::MountEntry entry;
        ASSERT_TRUE(Platform::FindMountHolding(entries, c.path, entry)) << c.path;
        EXPECT_EQ(entry.mountPoint, c.mountPoint) << c.path;
        EXPECT_EQ(entry.type, c.type) << c.path;
    }
    Platform::MountEntry none;
    EXPECT_FALSE(Platform::FindMountHolding({}, "/x", none));
}

TEST(BlockDevices, RemovableComesFromTheKernelsEntryForTheDevice) {
    // Stays true through both failed calls, which shows that a failure does not write the answer.
    bool removable = true;
    EXPECT_FALSE(Platform::BlockDeviceRemovable("/dev/null", removable));  // no block device
    EXPECT_FALSE(Platform::BlockDeviceRemovable("/no/such/device", removable));
    EXPECT_TRUE(removable);
    // Every block device of this machine that has a node in /dev, by its kernel name.
    std::vector<FileSystemPath> devices;
    if (!FileSystemUtils::ChildrenForDirectory(P("/sys/class/block"), devices)) GTEST_SKIP() << "no device tree";
    for (const FileSystemPath& device : devices) {
        const std::string name = device.NameAsUTF8String();
        std::string flagFile = device.AsUTF8String() + "/removable";
        // A partition has no such file of its own; its disk does. The entries are links into the
        // device tree, so ".." is taken from the link's target and leads from the partition to its
        // disk.
        if (!FileSystemUtils::Exists(P(flagFile))) flagFile = device.AsUTF8String() + "/../removable";
        struct stat node;
        if (stat(("/dev/" + name).c_str(), &node) != 0 || !S_ISBLK(node.st_mode)) continue;
        SCOPED_TRACE(name);
        bool answer = false;
        ASSERT_TRUE(Platform::BlockDeviceRemovable("/dev/" + name, answer));
        // The file holds a digit and a newline, so just the first character is compared.
        EXPECT_EQ(answer, testsupport::ReadFile(flagFile).substr(0, 1) == "1");
    }
}
