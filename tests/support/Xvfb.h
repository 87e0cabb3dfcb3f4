// A virtual X display for the window tests: an Xvfb server of its own on a free display number,
// stopped (by its process id) when the object goes away.
//
//   testsupport::Xvfb display;
//   if (!display.ok()) GTEST_SKIP() << "Xvfb is not installed";
//   options.env["DISPLAY"] = display.name();      // ":N"
#pragma once

#include <sys/types.h>

#include <string>

namespace testsupport {

class Xvfb {
public:
    // Starts the server (screen 1024x768, 24 bits) and waits until it takes connections.
    Xvfb();
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    bool ok() const { return mPid > 0 && !mName.empty(); }
    const std::string& name() const { return mName; }

    // Writes a PNG of the whole screen (ImageMagick's import); false when it could not.
    bool Screenshot(const std::string& pngPath) const;

private:
    pid_t mPid = -1;
    std::string mName;
};

}  // namespace testsupport
