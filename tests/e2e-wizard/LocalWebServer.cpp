/*
 * Serves a fixed table of responses over loopback HTTP from one background thread. The constructor
 * has the listener open and its port known before the thread starts, so Origin() works as soon as
 * the object exists. The thread takes one connection at a time, reads the request head, records
 * the target, answers and closes. The table and the port stay unchanged after that, so only the
 * recorded targets need the mutex.
 */
#include "LocalWebServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace e2ewizard {

namespace {

std::map<std::string, LocalWebServer::Response> PageResponses(const std::map<std::string, std::string>& pages) {
    std::map<std::string, LocalWebServer::Response> responses;
    // Indexing creates a default Response, so each page keeps the HTML content type and has no
    // further headers.
    for (const auto& page : pages) responses[page.first].body = page.second;
    return responses;
}

}  // namespace

LocalWebServer::LocalWebServer(const std::map<std::string, std::string>& pages)
    : LocalWebServer(PageResponses(pages)) {}

int ListenOnLoopback(int backlog, int* port, const std::string& what) {
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, which lets bind pick a free one; getsockname then writes it back into
    // address.
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, backlog) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (listener >= 0) close(listener);
        throw std::runtime_error(what + " cannot listen");
    }
    *port = ntohs(address.sin_port);
    return listener;
}

LocalWebServer::LocalWebServer(std::map<std::string, Response> responses) : mResponses(std::move(responses)) {
    mListener = ListenOnLoopback(16, &mPort, "the local web server");
    mThread = std::thread([this] { Serve(); });
}

LocalWebServer::~LocalWebServer() {
    mStopping = true;
    // Joining before the close keeps Serve() from polling a descriptor that is already closed.
    mThread.join();
    close(mListener);
}

std::string LocalWebServer::Origin() const { return "http://127.0.0.1:" + std::to_string(mPort); }

std::vector<std::string> LocalWebServer::Requests() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mRequests;
}

void LocalWebServer::Serve() {
    while (!mStopping) {
        pollfd ready = {mListener, POLLIN, 0};
        // The 100 ms limit lets an idle loop notice mStopping.
        if (poll(&ready, 1, 100) <= 0) continue;
        int connection = accept4(mListener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        Answer(connection);
        close(connection);
    }
}

void LocalWebServer::Answer(int connection) {
    std::string request;
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
        pollfd ready = {connection, POLLIN, 0};
        if (poll(&ready, 1, 5000) <= 0) return;
        char buffer[4096];
        ssize_t got = read(connection, buffer, sizeof buffer);
        if (got <= 0) return;
        request.append(buffer, static_cast<size_t>(got));
    }
    // "GET /path HTTP/1.1"
    std::string::size_type start = request.find(' ');
    // For "GET /a?x=1 HTTP/1.1" start is 3 and end is 10, so the target is the 6 characters
    // "/a?x=1".
    std::string::size_type end = start == std::string::npos ? start : request.find(' ', start + 1);
    if (end == std::string::npos) return;
    std::string target = request.substr(start + 1, end - start - 1);
    {
        // Recorded before the answer goes out, so a client that has its answer is already listed,
        // a 404 included.
        std::lock_guard<std::mutex> lock(mMutex);
        mRequests.push_back(target);
    }
    // The query plays no part in the lookup: "/answered?confirm=false" finds "/answered".
    auto found = mResponses.find(target.substr(0, target.find('?')));
    Response response;
    response.body = "not here";
    if (found != mResponses.end()) response = found->second;
    std::string answer = std::string(found != mResponses.end() ? "HTTP/1.1 200 OK" : "HTTP/1.1 404 Not Found") +
                         "\r\nContent-Type: " + response.contentType + "\r\n" + response.headers +
                         "Content-Length: " + std::to_string(response.body.size()) + "\r\nConnection: close\r\n\r\n" +
                         response.body;
    for (std::string::size_type sent = 0; sent < answer.size();) {
        // send may take only part of the answer; MSG_NOSIGNAL turns a closed peer into an error
        // instead of a SIGPIPE.
        ssize_t wrote = send(connection, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
        if (wrote <= 0) return;
        sent += static_cast<std::string::size_type>(wrote);
    }
}

}  // namespace e2ewizard
