#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for the update check's tests: fixed
// answers per path, hostile ones (silence, a trickle, a huge body) included,
// and a record of every request. It also answers requests sent to it as a
// proxy (absolute-form targets), routed by their path.

#include <winsock2.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zempa::test {

struct HttpReply {
    enum class Kind {
        Normal,  // status, headers and body at once
        Silent,  // accepts and reads the request, never answers
        Trickle, // a promised body of 1000 bytes, one byte every 200 ms
        Huge,    // a body of HugeBytes bytes, sent as fast as it is taken
    };
    int Status = 200;
    std::string Body;
    std::vector<std::string> Headers; // extra header lines, e.g. "Location: /x"
    Kind Type = Kind::Normal;
    uint64_t HugeBytes = 0;
};

struct HttpRequestRecord {
    std::string Method;
    std::string Target; // as sent: origin-form, or absolute-form through a proxy
    std::string Path;   // the target's path and query
    std::string UserAgent;
};

class LocalHttpServer {
public:
    LocalHttpServer();
    ~LocalHttpServer();
    LocalHttpServer(const LocalHttpServer&) = delete;
    LocalHttpServer& operator=(const LocalHttpServer&) = delete;

    // Unknown paths get 404.
    void Serve(const std::string& path, HttpReply reply);
    uint16_t Port() const { return port_; }
    // "http://127.0.0.1:<port>" followed by `path`.
    std::string Url(std::string_view path) const;
    std::wstring WideUrl(std::string_view path) const;

    std::vector<HttpRequestRecord> Requests() const;
    std::vector<HttpRequestRecord> RequestsFor(std::string_view path) const;
    size_t Connections() const { return connections_.load(); }

private:
    void AcceptLoop();
    void Answer(SOCKET client);
    void WaitForStop(std::chrono::milliseconds period);

    SOCKET listener_ = INVALID_SOCKET;
    uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<size_t> connections_{0};
    mutable std::mutex lock_;
    std::map<std::string, HttpReply> replies_;
    std::vector<HttpRequestRecord> requests_;
    std::vector<SOCKET> clients_;
    std::vector<std::thread> workers_;
    std::thread acceptor_;
};

// A loopback port on which nothing listens (bound once, then closed).
uint16_t ClosedLocalPort();

} // namespace zempa::test
