// The privileged launch: a thread runs the program (directly as root, else through the
// graphical driver's authorization object) while the caller steps the progress counter.
#include "FileSystemUtilsPrivileges.h"

#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <csignal>

#include "AuthExec.h"
#include "ExecUtils.h"
#include "InstallerHostRecord.h"
#include "QLMLogger.h"
#include "UIDriverFullGUI.h"

namespace FileSystemUtils {

namespace {

constexpr int kExitUnavailable = 69;  // the authorization object did not run the program
constexpr std::chrono::milliseconds kProgressStep(10);

// Turns the authorization object's wait status into the launch's exit code and logs it.
int DecodeAuthWaitStatus(int status) {
    int code = 0;
    if ((status & 0x7f) == 0) {
        code = status >> 8;
        QLM_Logger_Log("%s: %s: Error WEXITSTATUS : %d\n", "QLM", "_info_", code);
    } else if ((status & 0x7f) == 0x7f) {
        code = (status >> 8) + 128;
        QLM_Logger_Log("%s: %s: Error WIFSTOPPED: %d\n", "QLM", "_info_", code);
    } else {
        code = ExecUtils::kExitSignaled;
        QLM_Logger_Log("%s: %s: Error WIFSIGNALED : %d\n", "QLM", "_info_", code);
    }
    return code;
}

int RunThroughAuthorization(const std::vector<std::string>& args) {
    if (args.empty()) return 0;
    AuthExec* auth = UIDriverFullGUI::UIDriverFullGUIData::sAuthExec;
    bool launched = false;
    if (auth != nullptr) {
        auth->setArguments(std::vector<std::string>(args.begin() + 1, args.end()));
        auth->setCommand(args[0]);
        launched = auth->execute();
    }
    if (!launched) {
        QLM_Logger_Log("%s: %s: Error EX_UNAVAILABLE: %d\n", "QLM", "_info_", kExitUnavailable);
        return kExitUnavailable;
    }
    QLM_Logger_Log("%s: %s: Launched the main Setup using selfAuthExec\n", "QLM", "_info_");
    return DecodeAuthWaitStatus(auth->waitStatus());
}

// The host runs in a session of its own: the signals a terminal or a caller sends to the program's
// group (Ctrl-C, a closed terminal) must not cut an install short. It is recorded before it may
// execute, and the record is cleared once it has ended, so that from its start to the moment it
// holds its setup lock a later run finds an install in progress even when this one is gone.
int RunAsRoot(const std::vector<std::string>& args) {
    ExecUtils::LaunchOptions launch;
    launch.ownSession = true;
    pid_t recorded = -1;
    launch.beforeExec = [&recorded](pid_t host) {
        if (!InstallerHostRecord::Write(host)) return false;
        recorded = host;
        return true;
    };
    bool error = false;
    int result = ExecUtils::RunExecutable(args, nullptr, nullptr, 0, nullptr, error, true, nullptr, nullptr, &launch);
    if (recorded > 0) InstallerHostRecord::Clear(recorded);
    QLM_Logger_Log("%s: %s: Launched the main Setup as 0\n", "QLM", "_info_");
    return result != 0 ? ExecUtils::kExitOSError : 0;
}

}  // namespace

void* RunApplicationWithPriviligesImpl(void* data) {
    QLM_Logger_Log("%s: %s: Called FileSystemUtils::RunApplicationWithPriviligesImpl\n", "QLM",
                   "_info_");
    threadData* record = static_cast<threadData*>(data);
    int code = ExecUtils::kExitOSError;
    try {
        std::vector<std::string> args = record->mArguments;
        code = geteuid() != 0 ? RunThroughAuthorization(args) : RunAsRoot(args);
    } catch (...) {
        // The caller waits for the flag: it must be raised whatever happened here.
        code = ExecUtils::kExitOSError;
    }
    record->mExitCode.store(code, std::memory_order_relaxed);
    {
        std::lock_guard<std::mutex> guard(record->mDoneMutex);
        record->mDone.store(true, std::memory_order_release);
    }
    record->mDoneChanged.notify_one();
    QLM_Logger_Log("%s: %s: Returning from FileSystemUtils::RunApplicationWithPriviligesImpl with "
                   "exitCode %d\n", "QLM", "_info_", code);
    return nullptr;
}

int RunApplicationWithPrivileges(std::vector<std::string>& args, std::atomic<int>* progress,
                                 int start, int end) {
    QLM_Logger_Log("%s: %s: Called FileSystemUtils::RunApplicationWithPrivileges\n", "QLM",
                   "_info_");
    signal(SIGPIPE, SIG_IGN);

    threadData record;
    record.mArguments = args;
    std::atomic<int> ownCounter{start};
    std::atomic<int>& counter = progress != nullptr ? *progress : ownCounter;
    counter.store(start);

    pthread_t thread;
    int rc = pthread_create(&thread, nullptr, RunApplicationWithPriviligesImpl, &record);
    if (rc != 0) {
        QLM_Logger_Log("%s: %s: Error starting the launch thread: %d\n", "QLM", "_info_", rc);
        QLM_Logger_Log("%s: %s: Returning from FileSystemUtils::RunApplicationWithPrivileges with "
                       "exitCode %d\n", "QLM", "_info_", ExecUtils::kExitOSError);
        return ExecUtils::kExitOSError;
    }

    // Every step pauses, also when the counter wraps, so the wait never spins; the pause ends
    // early when the program has ended, so no launch waits out the rest of a step.
    {
        std::unique_lock<std::mutex> lock(record.mDoneMutex);
        while (!record.mDone.load(std::memory_order_acquire)) {
            int value = counter.load();
            counter.store(value < end - 1 ? value + 1 : start);
            record.mDoneChanged.wait_for(lock, kProgressStep,
                                         [&record] { return record.mDone.load(std::memory_order_acquire); });
        }
    }
    pthread_join(thread, nullptr);

    int exitCode = record.mExitCode.load(std::memory_order_relaxed);
    QLM_Logger_Log("%s: %s: Returning from FileSystemUtils::RunApplicationWithPrivileges with "
                   "exitCode %d\n", "QLM", "_info_", exitCode);
    return exitCode;
}

}  // namespace FileSystemUtils
