/*
 * Forks an Xvfb server and drives its display by running command-line tools as child processes.
 * The constructor reads the display number the server reports through a pipe and puts it in
 * DISPLAY, which later children inherit, so it has to run before a tool can reach this display.
 * Searches, titles, clicks, keys and screenshots go through Tool, which collects the child's
 * output and then its exit status. Windows are passed around as the id text xdotool prints.
 */
#include "VirtualDisplay.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace e2ewizard {
namespace {

// How long the X server's start and each X tool are waited for: a bound for one that hangs, which
// a machine whose cores are all busy stays far below.
constexpr std::chrono::seconds kToolWait(120);

// The pointers lead into texts, which must outlive them unchanged; the closing null ends the list
// for execvp.
std::vector<char*> CStrings(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts) pointers.push_back(&text[0]);
    pointers.push_back(nullptr);
    return pointers;
}

// Reads from fd until it closes or the deadline passes.
std::string ReadUntilClosed(int fd, std::chrono::steady_clock::time_point deadline, bool stopAtLineEnd) {
    std::string text;
    for (;;) {
        // Worked out anew each round, so output arriving in small pieces cannot stretch the total
        // wait.
        int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
        if (left <= 0) break;
        pollfd ready = {fd, POLLIN, 0};
        if (poll(&ready, 1, left) <= 0) break;
        char buffer[4096];
        ssize_t got = read(fd, buffer, sizeof buffer);
        if (got <= 0) break;
        text.append(buffer, static_cast<size_t>(got));
        if (stopAtLineEnd && text.find('\n') != std::string::npos) break;
    }
    return text;
}

// Takes the number after the first "NAME=" in the text: "X=260" gives 260 for "X", and a missing
// name gives 0. The match is not tied to a line's start, so an earlier key must not end in the
// same letters.
int Number(const std::string& shell, const std::string& name) {
    std::string::size_type at = shell.find(name + "=");
    return at == std::string::npos ? 0 : std::atoi(shell.c_str() + at + name.size() + 1);
}

}  // namespace

bool WaitUntil(const std::function<bool()>& ready, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Asked before the clock is looked at, so ready() runs at least once, even with a timeout
        // of 0.
        if (ready()) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

VirtualDisplay::VirtualDisplay() {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) throw std::runtime_error("no pipe for the X server");
    const std::string screen = std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight) + "x24";
    mServer = fork();
    if (mServer < 0) throw std::runtime_error("cannot start the X server");
    if (mServer == 0) {
        close(pipeFds[0]);
        // A process group of its own keeps signals sent to the test's group, such as Ctrl-C in a
        // terminal, from reaching the server.
        setpgid(0, 0);
        int quiet = open("/dev/null", O_WRONLY);
        if (quiet >= 0) {
            dup2(quiet, 1);
            dup2(quiet, 2);
        }
        std::string fd = std::to_string(pipeFds[1]);
        execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
              "-noreset", static_cast<char*>(nullptr));
        _exit(127);
    }
    // With the parent's write end closed, a server that dies early ends the read at once instead
    // of at the deadline.
    close(pipeFds[1]);
    std::string number =
        ReadUntilClosed(pipeFds[0], std::chrono::steady_clock::now() + kToolWait, true);
    close(pipeFds[0]);
    // Without the line end the number may be cut short, so it counts as a failed start. The
    // destructor does not run when a constructor throws, so the child is ended and reaped here.
    if (number.empty() || number.find('\n') == std::string::npos) {
        kill(mServer, SIGKILL);
        waitpid(mServer, nullptr, 0);
        throw std::runtime_error("the X server (Xvfb) did not start");
    }
    mName = ":" + number.substr(0, number.find('\n'));
    setenv("DISPLAY", mName.c_str(), 1);
}

VirtualDisplay::~VirtualDisplay() {
    if (mServer > 0) {
        kill(mServer, SIGTERM);
        waitpid(mServer, nullptr, 0);
    }
}

void VirtualDisplay::Kill() {
    if (mServer <= 0) return;
    kill(mServer, SIGKILL);
    waitpid(mServer, nullptr, 0);
    // The pid may be reused once reaped. The guards on mServer also matter because kill(-1, ...)
    // would signal every process the test may signal.
    mServer = -1;
}

int VirtualDisplay::Tool(const std::vector<std::string>& argv, std::string* out) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return -1;
    std::vector<std::string> args = argv;
    std::vector<char*> pointers = CStrings(args);
    pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        close(pipeFds[0]);
        dup2(pipeFds[1], 1);
        int quiet = open("/dev/null", O_WRONLY);
        if (quiet >= 0) dup2(quiet, 2);
        execvp(pointers[0], pointers.data());
        // _exit leaves the copied stdio buffers and exit handlers of the test process alone; a
        // failed exec thus shows up as status 127.
        _exit(127);
    }
    close(pipeFds[1]);
    auto deadline = std::chrono::steady_clock::now() + kToolWait;
    // Read before waiting for the exit: a child with more output than the pipe holds would
    // otherwise block and not end.
    std::string text = ReadUntilClosed(pipeFds[0], deadline, false);
    close(pipeFds[0]);
    int status = 0;
    // A child can close its output and still hang, so its exit gets a bound of its own; past that
    // it is killed and reaped, and *out stays untouched.
    if (!WaitUntil([&] { return waitpid(child, &status, WNOHANG) == child; },
                   std::chrono::duration_cast<std::chrono::milliseconds>(kToolWait).count())) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        return -1;
    }
    if (out != nullptr) *out = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string VirtualDisplay::WaitForWindow(const std::string& titlePattern, int timeoutMs) const {
    std::string found;
    WaitUntil(
        [&] {
            std::string out;
            if (Tool({"xdotool", "search", "--onlyvisible", "--name", titlePattern}, &out) != 0) return false;
            // xdotool prints one id per line, so "111\n222\n" gives "111".
            found = out.substr(0, out.find('\n'));
            return !found.empty();
        },
        timeoutMs);
    return found;
}

bool VirtualDisplay::HasWindow(const std::string& titlePattern) const {
    std::string out;
    return Tool({"xdotool", "search", "--onlyvisible", "--name", titlePattern}, &out) == 0 && !out.empty();
}

std::string VirtualDisplay::Title(const std::string& window) const {
    std::string out;
    Tool({"xdotool", "getwindowname", window}, &out);
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// When the tool prints nothing, each value comes out as 0.
VirtualDisplay::Geometry VirtualDisplay::WindowGeometry(const std::string& window) const {
    std::string shell;
    Tool({"xdotool", "getwindowgeometry", "--shell", window}, &shell);
    Geometry geometry;
    geometry.x = Number(shell, "X");
    geometry.y = Number(shell, "Y");
    geometry.width = Number(shell, "WIDTH");
    geometry.height = Number(shell, "HEIGHT");
    return geometry;
}

void VirtualDisplay::Click(const std::string& window, int x, int y) const {
    Geometry geometry = WindowGeometry(window);
    // In a window 440 wide and 190 high, the point -90, -34 becomes 350, 156. Zero still means the
    // left or top edge.
    int atX = x < 0 ? geometry.width + x : x;
    int atY = y < 0 ? geometry.height + y : y;
    // One xdotool call moves and then clicks, so the press lands where the pointer has just been
    // put.
    Tool({"xdotool", "mousemove", "--window", window, std::to_string(atX), std::to_string(atY), "click", "1"});
}

void VirtualDisplay::Key(const std::string& window, const std::string& key) const {
    // --sync waits for the focus to arrive before the key is sent; otherwise the key could go to
    // the window focused before.
    Tool({"xdotool", "windowfocus", "--sync", window, "key", "--clearmodifiers", key});
}

bool VirtualDisplay::Screenshot(const std::string& window, const std::string& pngPath) const {
    return Tool({"import", "-window", window, pngPath}) == 0;
}

}  // namespace e2ewizard
