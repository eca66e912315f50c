#include "local_http_server.h"

#include <ws2tcpip.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace zempa::test {

namespace {

struct WinsockSession {
    WinsockSession() {
        WSADATA data;
        if (WSAStartup(MAKEWORD(2, 2), &data) != 0) throw std::runtime_error("WSAStartup");
    }
};

void EnsureWinsock() { static WinsockSession session; }

SOCKET BindLoopback(uint16_t& port) {
    EnsureWinsock();
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) throw std::runtime_error("socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    int length = sizeof(address);
    if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        closesocket(s);
        throw std::runtime_error("bind");
    }
    port = ntohs(address.sin_port);
    return s;
}

bool SendAll(SOCKET s, std::string_view bytes) {
    while (!bytes.empty()) {
        const int sent = send(s, bytes.data(), static_cast<int>(std::min<size_t>(bytes.size(), 1 << 16)), 0);
        if (sent <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(sent));
    }
    return true;
}

std::string HeaderValue(std::string_view head, std::string_view name) {
    size_t at = 0;
    while ((at = head.find("\r\n", at)) != std::string_view::npos) {
        at += 2;
        const size_t end = head.find("\r\n", at);
        const std::string_view line = head.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        if (line.size() > name.size() && line[name.size()] == ':' &&
            std::equal(name.begin(), name.end(), line.begin(),
                       [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
            std::string_view value = line.substr(name.size() + 1);
            while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
            return std::string(value);
        }
    }
    return {};
}

// Waits until `s` can be read, polling so that a stopping server is noticed.
bool WaitReadable(SOCKET s, const std::atomic<bool>& stopping) {
    while (!stopping) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(s, &readable);
        timeval period{0, 100000};
        const int ready = select(0, &readable, nullptr, nullptr, &period);
        if (ready < 0) return false;
        if (ready > 0) return true;
    }
    return false;
}

std::string ReasonOf(int status) {
    switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 404: return "Not Found";
    default: return "Status";
    }
}

} // namespace

LocalHttpServer::LocalHttpServer() {
    listener_ = BindLoopback(port_);
    if (listen(listener_, SOMAXCONN) != 0) {
        closesocket(listener_);
        throw std::runtime_error("listen");
    }
    acceptor_ = std::thread([this] { AcceptLoop(); });
}

LocalHttpServer::~LocalHttpServer() {
    stopping_ = true;
    if (acceptor_.joinable()) acceptor_.join();
    closesocket(listener_);
    {
        std::lock_guard guard(lock_);
        for (SOCKET client : clients_) shutdown(client, SD_BOTH);
    }
    for (std::thread& worker : workers_) worker.join();
    for (SOCKET client : clients_) closesocket(client);
}

void LocalHttpServer::Serve(const std::string& path, HttpReply reply) {
    std::lock_guard guard(lock_);
    replies_[path] = std::move(reply);
}

std::string LocalHttpServer::Url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::wstring LocalHttpServer::WideUrl(std::string_view path) const {
    const std::string url = Url(path);
    return std::wstring(url.begin(), url.end());
}

std::vector<HttpRequestRecord> LocalHttpServer::Requests() const {
    std::lock_guard guard(lock_);
    return requests_;
}

std::vector<HttpRequestRecord> LocalHttpServer::RequestsFor(std::string_view path) const {
    std::vector<HttpRequestRecord> matching;
    for (const HttpRequestRecord& request : Requests()) {
        if (request.Path == path) matching.push_back(request);
    }
    return matching;
}

void LocalHttpServer::AcceptLoop() {
    while (WaitReadable(listener_, stopping_)) {
        SOCKET client = accept(listener_, nullptr, nullptr);
        if (client == INVALID_SOCKET) return;
        ++connections_;
        std::lock_guard guard(lock_);
        if (stopping_) {
            closesocket(client);
            return;
        }
        clients_.push_back(client);
        workers_.emplace_back([this, client] { Answer(client); });
    }
}

void LocalHttpServer::WaitForStop(std::chrono::milliseconds period) {
    const auto until = std::chrono::steady_clock::now() + period;
    while (!stopping_ && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void LocalHttpServer::Answer(SOCKET client) {
    std::string head;
    char chunk[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
        if (!WaitReadable(client, stopping_)) return;
        const int got = recv(client, chunk, sizeof(chunk), 0);
        if (got <= 0) return;
        head.append(chunk, static_cast<size_t>(got));
        // A TLS handshake on this plain port gets the answer a web server gives.
        if (static_cast<unsigned char>(head[0]) == 0x16 || head.size() > 65536) {
            SendAll(client, "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
            shutdown(client, SD_SEND);
            return;
        }
    }
    HttpRequestRecord record;
    const size_t methodEnd = head.find(' ');
    const size_t targetEnd = head.find(' ', methodEnd + 1);
    record.Method = head.substr(0, methodEnd);
    record.Target = head.substr(methodEnd + 1, targetEnd - methodEnd - 1);
    record.Path = record.Target;
    if (const size_t scheme = record.Path.find("://"); scheme != std::string::npos) {
        const size_t pathStart = record.Path.find('/', scheme + 3);
        record.Path = pathStart == std::string::npos ? "/" : record.Path.substr(pathStart);
    }
    record.UserAgent = HeaderValue(head, "User-Agent");
    HttpReply reply;
    reply.Status = 404;
    {
        std::lock_guard guard(lock_);
        requests_.push_back(record);
        if (const auto found = replies_.find(record.Path); found != replies_.end()) reply = found->second;
    }

    std::string response = "HTTP/1.1 " + std::to_string(reply.Status) + " " + ReasonOf(reply.Status) + "\r\n";
    for (const std::string& header : reply.Headers) response += header + "\r\n";
    response += "Connection: close\r\n";
    switch (reply.Type) {
    case HttpReply::Kind::Normal:
        response += "Content-Length: " + std::to_string(reply.Body.size()) + "\r\n\r\n" + reply.Body;
        SendAll(client, response);
        break;
    case HttpReply::Kind::Silent:
        WaitForStop(std::chrono::minutes(2));
        break;
    case HttpReply::Kind::Trickle:
        if (!SendAll(client, response + "Content-Length: 1000\r\n\r\n")) break;
        for (int i = 0; i < 1000 && !stopping_; ++i) {
            if (!SendAll(client, "x")) break;
            WaitForStop(std::chrono::milliseconds(200));
        }
        break;
    case HttpReply::Kind::Huge: {
        // No length: a server may stream without end, and the client must stop it.
        if (!SendAll(client, response + "\r\n")) break;
        const std::string block(1 << 16, '[');
        for (uint64_t sent = 0; sent < reply.HugeBytes && !stopping_; sent += block.size()) {
            if (!SendAll(client, block)) break;
        }
        break;
    }
    }
    shutdown(client, SD_SEND);
}

uint16_t ClosedLocalPort() {
    uint16_t port = 0;
    closesocket(BindLoopback(port));
    return port;
}

} // namespace zempa::test
