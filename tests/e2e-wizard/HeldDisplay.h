// A way to the virtual display that stops at a chosen round trip: the program connects to it (over
// TCP on the loopback) and it passes the conversation on to the X server until the server's Nth
// reply has gone through, then passes nothing more, so the program waits inside its next round
// trip, wherever that is (the toolkit opening the display, the window being made), for as long
// as the test likes. Once the X server ends, its connections end too.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace e2ewizard {

class HeldDisplay {
public:
    // The way to the X server of the display name (":N"), held after `replies` replies (0: at the
    // first round trip after the connection's setup). Throws std::runtime_error when it cannot
    // listen.
    HeldDisplay(const std::string& serverDisplay, int replies);
    ~HeldDisplay();
    HeldDisplay(const HeldDisplay&) = delete;
    HeldDisplay& operator=(const HeldDisplay&) = delete;

    // The display name for the program ("127.0.0.1:N").
    const std::string& name() const { return mName; }
    // The program waits for a reply that is held back.
    bool Held() const { return mHeld.load(); }
    // The replies that went through so far.
    int Replies() const { return mPassed.load(); }
    // The extensions the program asked the server about so far (QueryExtension), in order.
    std::vector<std::string> AskedExtensions() const;

private:
    void Run();
    // Notes the extension a whole request of the client asks about, if it is a QueryExtension.
    void NoteRequest(const std::string& request, bool bigEndian);

    std::string mServerSocket;
    std::string mName;
    int mListener = -1;
    int mWake[2] = {-1, -1};
    int mReplies;
    std::atomic<bool> mHeld{false};
    std::atomic<int> mPassed{0};
    mutable std::mutex mMutex;
    std::vector<std::string> mExtensions;
    std::thread mThread;
};

}  // namespace e2ewizard
