// Reading the bundle names of running programs, which their users control: only the bundles of
// the programs asked for, each Info.plist parsed once until it changes, never through a link,
// only what the program's user could read, and never on a file system another user mounted.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Platform/ReadableByUser.h"
#include "Platform/RunningProcesses.h"
#include "ProcessUtilsMac.h"
#include "RunningProgram.h"
#include "TestSupport.h"

namespace {

typedef std::vector<std::pair<std::string, std::string> > Pairs;

const uid_t kNobody = 65534;

bool CanBecomeNobody() { return geteuid() == 0 && access("/usr/bin/setpriv", X_OK) == 0; }

std::string InfoPlist(const std::string& name) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>\n"
           "<key>CFBundleName</key><string>" + name + "</string>\n</dict></plist>\n";
}

// Opens and reads of one file, as the kernel reports them.
class FileWatch {
public:
    explicit FileWatch(const std::string& path) : mFd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        inotify_add_watch(mFd, path.c_str(), IN_OPEN | IN_ACCESS);
    }
    ~FileWatch() { close(mFd); }
    // The events since the last call: opens and reads.
    std::pair<int, int> OpensAndReads() {
        std::pair<int, int> counts(0, 0);
        alignas(struct inotify_event) char buffer[4096];
        for (ssize_t got; (got = read(mFd, buffer, sizeof buffer)) > 0;) {
            for (char* at = buffer; at < buffer + got;) {
                const struct inotify_event* event = reinterpret_cast<const struct inotify_event*>(at);
                if (event->mask & IN_OPEN) ++counts.first;
                if (event->mask & IN_ACCESS) ++counts.second;
                at += sizeof(struct inotify_event) + event->len;
            }
        }
        return counts;
    }

private:
    int mFd;
};

std::string DisplayNameOf(const Pairs& pairs, const std::string& executable) {
    for (const auto& pair : pairs)
        if (pair.first == executable) return pair.second;
    return "<not listed>";
}

Pairs ListNamed(const std::string& prefix) {
    Pairs pairs;
    ProcessUtilsMac::GetRunningApplicationNamePairsOnMac(
        pairs, [&](const std::string& name) { return name.compare(0, prefix.size(), prefix) == 0; });
    return pairs;
}

// A folder that user 65534 can pass through, for bundles it runs programs from.
class SharedFolder {
public:
    SharedFolder() { chmod(mDir.path().c_str(), 0755); }
    std::string operator/(const std::string& relative) const { return mDir / relative; }

private:
    testsupport::TempDir mDir;
};

std::string Stem() { return "Qb" + std::to_string(getpid() % 100000); }

}  // namespace

TEST(BundleNameReading, OnlyTheBundlesOfProgramsAskedForAreRead) {
    SharedFolder dir;
    const std::string stem = Stem();
    testsupport::MakeDirs(dir / "Tool.app/Contents");
    testsupport::WriteFile(dir / "Tool.app/Contents/Info.plist", InfoPlist("Orvex Tool"));
    RunningProgram program(dir / ("Tool.app/" + stem + "harmless"));
    FileWatch watch(dir / "Tool.app/Contents/Info.plist");

    Pairs pairs = ListNamed(stem + "orvex");
    EXPECT_EQ(DisplayNameOf(pairs, stem + "harmless"), "<not listed>");
    EXPECT_EQ(watch.OpensAndReads().first, 0);

    pairs = ListNamed(stem);
    EXPECT_EQ(DisplayNameOf(pairs, stem + "harmless"), "Orvex Tool");
    EXPECT_GT(watch.OpensAndReads().first, 0);
}

// Any user can run many programs from one bundle whose Info.plist is as large as the bound
// allows, and the check looks at the running programs several times a run.
TEST(BundleNameReading, EachInfoPlistIsParsedOnceUntilItChanges) {
    SharedFolder dir;
    const std::string stem = Stem();
    const std::string plist = dir / "Tool.app/Contents/Info.plist";
    testsupport::MakeDirs(dir / "Tool.app/Contents");
    testsupport::WriteFile(plist, InfoPlist("First"));
    std::vector<std::unique_ptr<RunningProgram>> programs;
    for (int i = 0; i < 6; ++i)
        programs.emplace_back(new RunningProgram(dir / ("Tool.app/" + stem + std::to_string(i))));
    FileWatch watch(plist);

    Pairs pairs = ListNamed(stem);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(DisplayNameOf(pairs, stem + std::to_string(i)), "First") << i;
    EXPECT_GT(watch.OpensAndReads().second, 0);
    pairs = ListNamed(stem);
    EXPECT_EQ(DisplayNameOf(pairs, stem + "5"), "First");
    EXPECT_EQ(watch.OpensAndReads().second, 0) << "read again though nothing changed";

    // Changed where it lies, and put in its place: read anew each time.
    testsupport::WriteFile(plist, InfoPlist("Second"));
    pairs = ListNamed(stem);
    EXPECT_EQ(DisplayNameOf(pairs, stem + "0"), "Second");
    EXPECT_EQ(DisplayNameOf(pairs, stem + "3"), "Second");
    testsupport::WriteFile(dir / "Third.plist", InfoPlist("Third"));
    std::filesystem::rename(dir / "Third.plist", plist);
    EXPECT_EQ(DisplayNameOf(ListNamed(stem), stem + "4"), "Third");
}

TEST(BundleNameReading, NoLinkOnTheWayIsFollowed) {
    // A bundle whose "Contents" is a link to a bundle only root may read, and a bundle inside a
    // linked folder: neither is read through the link.
    testsupport::TempDir dir;
    testsupport::MakeDirs(dir / "Priv.app/Contents");
    testsupport::WriteFile(dir / "Priv.app/Contents/Info.plist", InfoPlist("Private Name"));
    chmod((dir / "Priv.app").c_str(), 0700);
    chmod((dir / "Priv.app/Contents/Info.plist").c_str(), 0600);
    testsupport::MakeDirs(dir / "X.app");
    ASSERT_EQ(symlink((dir / "Priv.app/Contents").c_str(), (dir / "X.app/Contents").c_str()), 0);
    ASSERT_EQ(symlink((dir / "Priv.app").c_str(), (dir / "Linked.app").c_str()), 0);
    EXPECT_EQ(Platform::BundleNameForExecutable(dir / "X.app/orvexblk"), "");
    EXPECT_EQ(Platform::BundleNameForExecutable(dir / "Linked.app/orvexblk"), "");
    EXPECT_EQ(Platform::BundleNameForExecutable(dir / "Priv.app/orvexblk"), "Private Name");
}

TEST(BundleNameReading, OnlyWhatTheProgramsUserCouldReadIsRead) {
    if (!CanBecomeNobody()) GTEST_SKIP() << "needs root and setpriv";
    struct Case {
        const char* name;
        uid_t bundleOwner, contentsOwner, plistOwner;
        mode_t contentsMode, plistMode;
        bool read;
    };
    const uid_t kOther = 1;  // a third user, neither root nor the program's
    const Case cases[] = {
        {"root's, readable by all", 0, 0, 0, 0755, 0644, true},
        {"the user's own, for the user alone", kNobody, kNobody, kNobody, 0700, 0600, true},
        {"root's file for root alone", 0, 0, 0, 0755, 0600, false},
        {"root's folder for root alone", 0, 0, 0, 0700, 0644, false},
        {"a root-only file in the user's folder", kNobody, kNobody, 0, 0755, 0600, false},
        {"another user's file", kNobody, kNobody, kOther, 0755, 0644, false},
        {"another user's folder", kOther, kOther, 0, 0755, 0644, false},
    };
    SharedFolder dir;
    const std::string stem = Stem();
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bundle = dir / ("B" + std::to_string(index) + ".app");
        const std::string executable = stem + "n" + std::to_string(index++);
        testsupport::MakeDirs(bundle + "/Contents");
        testsupport::WriteFile(bundle + "/Contents/Info.plist", InfoPlist("Bundle Name"));
        RunningProgram program(bundle + "/" + executable, true);
        ASSERT_EQ(chown((bundle + "/Contents/Info.plist").c_str(), c.plistOwner, c.plistOwner), 0);
        ASSERT_EQ(chmod((bundle + "/Contents/Info.plist").c_str(), c.plistMode), 0);
        ASSERT_EQ(chown((bundle + "/Contents").c_str(), c.contentsOwner, c.contentsOwner), 0);
        ASSERT_EQ(chmod((bundle + "/Contents").c_str(), c.contentsMode), 0);
        ASSERT_EQ(chown(bundle.c_str(), c.bundleOwner, c.bundleOwner), 0);
        EXPECT_EQ(DisplayNameOf(ListNamed(executable), executable), c.read ? "Bundle Name" : executable);
    }
}

TEST(BundleNameReading, FuseFileSystemsOfOtherUsersAreNeverLookedInto) {
    struct Case {
        const char* options;
        bool allowed;
    };
    const Case cases[] = {
        {"rw,user_id=0,group_id=0", true},
        {"rw,user_id=1000,group_id=1000,allow_other", false},
        {"rw,user_id=10,group_id=0", false},
        {"rw", false},
    };
    for (const char* type : {"fuse", "fuseblk", "fuse.sshfs"})
        for (const Case& c : cases) {
            Platform::MountEntry entry;
            entry.type = type;
            entry.superOptions = c.options;
            EXPECT_EQ(Platform::ReadableMounts::AllowsEntry(entry, 0), c.allowed) << type << " " << c.options;
        }
    Platform::MountEntry own;
    own.type = "fuse.sshfs";
    own.superOptions = "rw,user_id=1000,group_id=1000";
    EXPECT_TRUE(Platform::ReadableMounts::AllowsEntry(own, 1000));
    for (const char* type : {"ext4", "tmpfs", "nfs", "overlay"}) {
        Platform::MountEntry local;
        local.type = type;
        EXPECT_TRUE(Platform::ReadableMounts::AllowsEntry(local, 0)) << type;
    }
}

namespace {

// A FUSE file system mounted over a folder as a user other than root mounts one where the
// administrator allows "allow_other", with a server that never answers: any request into it
// waits until the connection ends, which the destructor ends.
class SilentFuseMount {
public:
    explicit SilentFuseMount(const std::string& folder) : mFolder(folder) {
        mDevice = open("/dev/fuse", O_RDWR | O_CLOEXEC);
        if (mDevice < 0) return;
        const std::string options = "fd=" + std::to_string(mDevice) +
                                    ",rootmode=40000,user_id=65534,group_id=65534,allow_other";
        mMounted = mount("quarnix-test", folder.c_str(), "fuse.quarnix-test", MS_NOSUID | MS_NODEV,
                         options.c_str()) == 0;
    }
    ~SilentFuseMount() {
        if (mDevice >= 0) close(mDevice);  // ends the connection: waiting requests fail
        if (mMounted) umount2(mFolder.c_str(), MNT_DETACH);
    }
    bool Mounted() const { return mMounted; }

private:
    std::string mFolder;
    int mDevice = -1;
    bool mMounted = false;
};

// The display name the listing gives executable, listed in a child process that is given 60
// seconds: "<no answer>" when it was still waiting then.
std::string DisplayNameListedInAChild(const std::string& executable) {
    int channel[2];
    if (pipe(channel) != 0) return "<no pipe>";
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        const std::string name = DisplayNameOf(ListNamed(executable), executable);
        if (write(channel[1], name.data(), name.size()) < 0) _exit(1);
        _exit(0);
    }
    close(channel[1]);
    std::string answer;
    struct pollfd wait = {channel[0], POLLIN, 0};
    char buffer[256];
    bool ended = false;
    while (!ended && poll(&wait, 1, 60000) == 1) {
        const ssize_t got = read(channel[0], buffer, sizeof buffer);
        if (got > 0) answer.append(buffer, static_cast<std::size_t>(got));
        ended = got <= 0;
    }
    close(channel[0]);
    if (!ended) kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? answer : "<no answer>";
}

}  // namespace

TEST(BundleNameReading, ScanPassesAStoppedFuseMountOfAnotherUserBy) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to mount";
    SharedFolder dir;
    const std::string executable = Stem() + "fuse";
    testsupport::MakeDirs(dir / "X.app/Contents");
    testsupport::WriteFile(dir / "X.app/Contents/Info.plist", InfoPlist("Under The Mount"));
    RunningProgram program(dir / ("X.app/" + executable));
    SilentFuseMount fuse(dir / "X.app/Contents");
    if (!fuse.Mounted()) GTEST_SKIP() << "FUSE cannot be mounted here";
    EXPECT_EQ(DisplayNameListedInAChild(executable), executable);
}
