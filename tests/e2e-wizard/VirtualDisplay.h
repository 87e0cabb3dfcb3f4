// A private X display for the window tests (the Xvfb server that xvfb-run starts, started here
// with -displayfd so that parallel tests never race for a display number) and real input on it
// through xdotool, screenshots through ImageMagick's import.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace e2ewizard {

// Waits on the window tests (the machine may be busy; nothing here waits a fixed time). The bound
// only ends a test that waits for what never comes: with every core busy, a window can take
// minutes to show.
constexpr int kWindowTimeoutMs = 300000;

// Waits until ready() answers true, checking every 50 ms; false once timeoutMs have passed.
bool WaitUntil(const std::function<bool()>& ready, int timeoutMs);

class VirtualDisplay {
public:
    // Starts the server and points this process's DISPLAY at it (children inherit it). Throws
    // std::runtime_error when the server does not come up.
    VirtualDisplay();
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    const std::string& name() const { return mName; }
    // Ends the server at once, as a crash would (SIGKILL), and waits for it: every program on the
    // display loses its connection.
    void Kill();

    // The screen's size; without a window manager the whole screen is the work area.
    static constexpr int kScreenWidth = 1280;
    static constexpr int kScreenHeight = 800;

    // Runs a tool on the display; answers its exit status (-1 when it could not run or overstayed
    // 20 seconds), *out its standard output.
    static int Tool(const std::vector<std::string>& argv, std::string* out = nullptr);

    // The first shown window whose title matches the extended regular expression, waiting up to
    // timeoutMs; "" when none came.
    std::string WaitForWindow(const std::string& titlePattern, int timeoutMs) const;
    // Whether a shown window's title matches the pattern now.
    bool HasWindow(const std::string& titlePattern) const;
    std::string Title(const std::string& window) const;

    struct Geometry {
        int x = 0, y = 0, width = 0, height = 0;
    };
    Geometry WindowGeometry(const std::string& window) const;

    // A real click (left button) at a point of the window; a point measured from the right or
    // bottom edge when negative.
    void Click(const std::string& window, int x, int y) const;
    // A real key press (xdotool key name: "Return", "Escape") with the window focused.
    void Key(const std::string& window, const std::string& key) const;
    // The window as a PNG file.
    bool Screenshot(const std::string& window, const std::string& pngPath) const;

private:
    pid_t mServer = -1;
    std::string mName;
};

}  // namespace e2ewizard
