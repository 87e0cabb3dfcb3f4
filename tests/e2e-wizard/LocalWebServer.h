// A small HTTP server on 127.0.0.1 for the window tests: it answers GET requests from a table of
// responses (everything else 404), records the path of every request it receives, and stops with
// the object.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace e2ewizard {

// A TCP socket listening on 127.0.0.1 at a port the kernel chose (*port); throws
// std::runtime_error saying that what cannot listen.
int ListenOnLoopback(int backlog, int* port, const std::string& what);

class LocalWebServer {
public:
    struct Response {
        std::string body;
        std::string contentType = "text/html; charset=utf-8";
        std::string headers;  // further header lines, each ending with "\r\n"
    };

    // Listens on a free port of 127.0.0.1; throws std::runtime_error when it cannot.
    explicit LocalWebServer(std::map<std::string, Response> responses);
    // Pages only: each path's HTML text.
    explicit LocalWebServer(const std::map<std::string, std::string>& pages);
    ~LocalWebServer();
    LocalWebServer(const LocalWebServer&) = delete;
    LocalWebServer& operator=(const LocalWebServer&) = delete;

    // "http://127.0.0.1:<port>"
    std::string Origin() const;
    // The request targets (path and query) received so far, in order.
    std::vector<std::string> Requests() const;

private:
    void Serve();
    void Answer(int connection);

    std::map<std::string, Response> mResponses;  // by path
    int mListener = -1;
    int mPort = 0;
    std::atomic<bool> mStopping{false};
    mutable std::mutex mMutex;
    std::vector<std::string> mRequests;
    std::thread mThread;
};

}  // namespace e2ewizard
