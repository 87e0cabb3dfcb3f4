// Shared by the engine's check, copy and error tests: an engine on an empty patch folder inside
// a temporary QUARNIX_ROOT, programs run as other processes, and removal of the semaphores of
// the installer locks that a test made.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FileSystemPath.h"
#include "NamedLock.h"
#include "PayloadsManager.h"
#include "Platform/Settings.h"
#include "TestSupport.h"

namespace enginetest {

const char* const kInstallerLockNames[] = {"TORVSetupLock", "TORVBootstrapperLock", "TORVPatchLock"};

// Removes the semaphore that backs a named lock under this process's QUARNIX_ROOT, if any.
inline void RemoveLockSemaphore(const std::string& name) {
    int key = -1;
    if (!NamedLockKeyInFolder(Platform::SystemPath("/tmp"), name, key)) return;
    int id = semget(key, 1, 0600);
    if (id != -1) semctl(id, 0, IPC_RMID);
}

// Another process running program with args. Its standard input is a pipe that the destructor
// closes (the holder program then ends); WaitForLine reads its standard output.
class ChildProcess {
public:
    ChildProcess(const std::string& program, const std::vector<std::string>& args) {
        int in[2];
        int out[2];
        if (pipe(in) != 0 || pipe(out) != 0) return;
        mPid = fork();
        if (mPid == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            close(in[0]);
            close(in[1]);
            close(out[0]);
            close(out[1]);
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>(program.c_str()));
            for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
            argv.push_back(nullptr);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        mStdin = in[1];
        mStdout = out[0];
    }
    ~ChildProcess() {
        if (mStdin != -1) close(mStdin);
        if (mStdout != -1) close(mStdout);
        if (mPid > 0) waitpid(mPid, nullptr, 0);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The first line the child writes, without its line end ("" when it wrote nothing).
    std::string WaitForLine() {
        std::string line;
        char byte;
        while (mStdout != -1 && read(mStdout, &byte, 1) == 1 && byte != '\n') line += byte;
        return line;
    }

private:
    pid_t mPid = -1;
    int mStdin = -1;
    int mStdout = -1;
};

// Copies program to path (mode 0755), so that it runs under that executable name.
inline void CopyProgram(const std::string& program, const std::string& path) {
    testsupport::WriteFile(path, testsupport::ReadFile(program));
    chmod(path.c_str(), 0755);
}

// An engine made by Initialize on an empty patch folder inside a fresh QUARNIX_ROOT.
class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::UseRoot(mDir / "root");
        testsupport::MakeDirs(mDir / "patch/extensions");
        FileSystemPath patch(mDir / "patch");
        PayloadsManager::Initialize(patch, static_cast<PayloadProxyFileConstants::ProxyFileType>(1));
        mEngine = PayloadsManager::Instance();
        ASSERT_NE(mEngine, nullptr);
    }
    void TearDown() override {
        PayloadsManager::Release();
        for (const char* name : kInstallerLockNames) RemoveLockSemaphore(name);
    }

    std::string Root() const { return mDir / "root"; }
    // The log of the root so far, with the test's folder written "~".
    std::string Log() const {
        std::string log = testsupport::ReadFile(Root() + "/tmp/qlm.log");
        for (std::string::size_type at; (at = log.find(mDir.path())) != std::string::npos;)
            log.replace(at, mDir.path().size(), "~");
        return log;
    }

    testsupport::TempDir mDir;
    PayloadsManager* mEngine = nullptr;
};

}  // namespace enginetest
