#include "HeldDisplay.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "LocalWebServer.h"
#include "Platform/WriteAll.h"

namespace e2ewizard {
namespace {

// An X display number N listens on TCP port 6000 + N.
const int kX11TcpPortBase = 6000;

// A peer that has gone must not end this process with SIGPIPE.
ssize_t SendQuietly(int fd, const void* data, size_t size) { return send(fd, data, size, MSG_NOSIGNAL); }

bool WriteWhole(int fd, const char* data, size_t size) { return Platform::WriteAll(fd, data, size, &SendQuietly); }

// One program connection and its connection to the server, and what of the server's side is
// not passed on yet.
struct Connection {
    int client = -1;
    int server = -1;
    bool bigEndian = false;   // the byte order the client chose in its setup
    bool ordered = false;     // ... which has been read
    bool setupDone = false;   // the server's answer to the setup went through
    std::string fromServer;   // server bytes not passed on
    bool clientSetupRead = false;  // the client's setup went by
    std::string fromClient;        // client bytes passed on, not yet read as a whole request
};

uint32_t Card(const std::string& bytes, size_t at, size_t size, bool bigEndian) {
    uint32_t value = 0;
    for (size_t i = 0; i < size; ++i) {
        const uint32_t byte = static_cast<unsigned char>(bytes[at + (bigEndian ? i : size - 1 - i)]);
        value = (value << 8) | byte;
    }
    return value;
}

// The length of the server's first whole message in bytes (the setup's answer first, then
// replies, events and errors); 0 while it is not whole yet.
size_t WholeMessage(const Connection& c) {
    const std::string& b = c.fromServer;
    size_t size = 0;
    if (!c.setupDone) {
        if (b.size() < 8) return 0;
        size = 8 + 4 * static_cast<size_t>(Card(b, 6, 2, c.bigEndian));
    } else {
        if (b.size() < 32) return 0;
        // Replies and generic events carry a length beyond their 32 bytes.
        const unsigned type = static_cast<unsigned char>(b[0]) & 0x7f;
        size = 32 + (type == 1 || type == 35 ? 4 * static_cast<size_t>(Card(b, 4, 4, c.bigEndian)) : 0);
    }
    return b.size() >= size ? size : 0;
}

size_t Padded(size_t size) { return (size + 3) & ~size_t(3); }

// The length of the client's first whole request in bytes (its setup first); 0 while it is not
// whole yet.
size_t WholeRequest(const Connection& c) {
    const std::string& b = c.fromClient;
    size_t size = 0;
    if (!c.clientSetupRead) {
        if (b.size() < 12) return 0;
        size = 12 + Padded(Card(b, 6, 2, c.bigEndian)) + Padded(Card(b, 8, 2, c.bigEndian));
    } else {
        if (b.size() < 4) return 0;
        size = 4 * static_cast<size_t>(Card(b, 2, 2, c.bigEndian));
        if (size == 0) {  // a big request: its length follows
            if (b.size() < 8) return 0;
            size = 4 * static_cast<size_t>(Card(b, 4, 4, c.bigEndian));
        }
    }
    return size > 0 && b.size() >= size ? size : 0;
}

void CloseConnection(Connection& c) {
    if (c.client >= 0) close(c.client);
    if (c.server >= 0) close(c.server);
    c.client = c.server = -1;
}

}  // namespace

HeldDisplay::HeldDisplay(const std::string& serverDisplay, int replies)
    : mServerSocket("/tmp/.X11-unix/X" + serverDisplay.substr(serverDisplay.find(':') + 1)), mReplies(replies) {
    int port = 0;
    mListener = ListenOnLoopback(8, &port, "the held display");
    if (port <= kX11TcpPortBase || pipe2(mWake, O_CLOEXEC) != 0) {
        close(mListener);
        throw std::runtime_error("the held display has no display number");
    }
    mName = "127.0.0.1:" + std::to_string(port - kX11TcpPortBase);
    mThread = std::thread([this] { Run(); });
}

HeldDisplay::~HeldDisplay() {
    (void)!write(mWake[1], "x", 1);
    mThread.join();
    close(mWake[0]);
    close(mWake[1]);
    close(mListener);
}

std::vector<std::string> HeldDisplay::AskedExtensions() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mExtensions;
}

void HeldDisplay::NoteRequest(const std::string& request, bool bigEndian) {
    const unsigned kQueryExtension = 98;
    if (static_cast<unsigned char>(request[0]) != kQueryExtension || request.size() < 8) return;
    const size_t length = Card(request, 4, 2, bigEndian);
    if (8 + length > request.size()) return;
    std::lock_guard<std::mutex> lock(mMutex);
    mExtensions.push_back(request.substr(8, length));
}

void HeldDisplay::Run() {
    std::vector<Connection> connections;
    int replies = 0;
    for (;;) {
        const size_t polled = connections.size();
        std::vector<pollfd> fds = {{mWake[0], POLLIN, 0}, {mListener, POLLIN, 0}};
        for (const Connection& c : connections) {
            // Held: the client's requests wait, and only the server's end is looked for.
            fds.push_back({c.client, static_cast<short>(mHeld ? 0 : POLLIN), 0});
            fds.push_back({c.server, POLLIN, 0});
        }
        if (poll(fds.data(), fds.size(), -1) < 0) continue;
        if (fds[0].revents != 0) break;
        if (fds[1].revents & POLLIN) {
            Connection c;
            c.client = accept4(mListener, nullptr, nullptr, SOCK_CLOEXEC);
            c.server = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un server = {};
            server.sun_family = AF_UNIX;
            std::strncpy(server.sun_path, mServerSocket.c_str(), sizeof server.sun_path - 1);
            if (c.client < 0 || c.server < 0 ||
                connect(c.server, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
                CloseConnection(c);
            } else {
                int on = 1;
                setsockopt(c.client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                connections.push_back(c);
            }
        }
        for (size_t i = 0; i < polled; ++i) {
            Connection& c = connections[i];
            const pollfd& client = fds[2 + 2 * i];
            const pollfd& server = fds[3 + 2 * i];
            char buffer[65536];
            bool ended = false;
            if (client.revents != 0) {
                ssize_t got = read(c.client, buffer, sizeof buffer);
                if (got > 0 && !c.ordered) {
                    c.bigEndian = buffer[0] == 'B';
                    c.ordered = true;
                }
                // Held, what the client sends (before it ends) goes nowhere.
                ended = got <= 0 || (!mHeld && !WriteWhole(c.server, buffer, static_cast<size_t>(got)));
                if (got > 0 && !mHeld) c.fromClient.append(buffer, static_cast<size_t>(got));
                for (size_t size; !ended && (size = WholeRequest(c)) > 0; c.fromClient.erase(0, size)) {
                    if (c.clientSetupRead) NoteRequest(c.fromClient.substr(0, size), c.bigEndian);
                    c.clientSetupRead = true;
                }
            }
            if (!ended && server.revents != 0) {
                ssize_t got = read(c.server, buffer, sizeof buffer);
                ended = got <= 0;
                if (got > 0) c.fromServer.append(buffer, static_cast<size_t>(got));
            }
            // Whole messages go on until the reply that is held back.
            for (size_t size; !ended && !mHeld && (size = WholeMessage(c)) > 0;) {
                const bool reply = c.setupDone && (static_cast<unsigned char>(c.fromServer[0]) & 0x7f) == 1;
                if (reply && replies == mReplies) {
                    mHeld = true;
                    break;
                }
                ended = !WriteWhole(c.client, c.fromServer.data(), size);
                c.fromServer.erase(0, size);
                c.setupDone = true;
                if (reply) mPassed = ++replies;
            }
            if (ended) CloseConnection(c);
        }
        for (size_t i = connections.size(); i-- > 0;)
            if (connections[i].client < 0) connections.erase(connections.begin() + static_cast<long>(i));
    }
    for (Connection& c : connections) CloseConnection(c);
}

}  // namespace e2ewizard
