#pragma once
// A tiny HTTP server for tests: listens on 127.0.0.1 on a free port, reads
// each request's head and body, and lets the test write whatever bytes it
// wants back (well-formed or not). One connection at a time; every
// connection is closed after its reply.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace quorvelin::testing {

struct RawRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order received
  std::string body;

  // The value of the first header with this name (ASCII case-insensitive).
  [[nodiscard]] const std::string* header(std::string_view name) const {
    for (const auto& [n, v] : headers) {
      if (n.size() != name.size()) continue;
      bool same = true;
      for (std::size_t i = 0; i < n.size(); ++i) {
        same = same && std::tolower(static_cast<unsigned char>(n[i])) ==
                           std::tolower(static_cast<unsigned char>(name[i]));
      }
      if (same) return &v;
    }
    return nullptr;
  }
};

class RawHttpServer;

// Writes the reply for one request to the connection.
using RawHandler = std::function<void(RawHttpServer& server, int fd, const RawRequest& request)>;

class RawHttpServer {
 public:
  explicit RawHttpServer(RawHandler handler) : RawHttpServer(std::move(handler), nullptr) {}

  // With `raw` set, each accepted connection is handed to it as it is,
  // before any byte is read (for servers that speak TLS, for example).
  RawHttpServer(RawHandler handler, std::function<void(int fd)> raw)
      : handler_(std::move(handler)), raw_(std::move(raw)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) throw std::runtime_error("socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 64) != 0) {
      ::close(listener_);
      throw std::runtime_error("bind");
    }
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }

  ~RawHttpServer() {
    stopping_ = true;
    thread_.join();
    ::close(listener_);
  }

  RawHttpServer(const RawHttpServer&) = delete;
  RawHttpServer& operator=(const RawHttpServer&) = delete;

  [[nodiscard]] std::uint16_t port() const noexcept { return port_; }
  [[nodiscard]] std::string url(std::string_view path = "/") const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  [[nodiscard]] std::vector<RawRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  [[nodiscard]] int connections() const noexcept { return connections_; }
  [[nodiscard]] bool stopping() const noexcept { return stopping_; }

  // Sends all of `data`; false once the peer is gone.
  static bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
      const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Sleeps up to `duration`, returning early when the server stops.
  void pause(std::chrono::milliseconds duration) const {
    const auto until = std::chrono::steady_clock::now() + duration;
    while (!stopping_ && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  // A complete reply with a length and "Connection: close".
  static std::string reply(int status, std::string_view body, std::string_view extra_headers = {}) {
    return "HTTP/1.1 " + std::to_string(status) +
           " Status\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n" + std::string(extra_headers) + "\r\n" + std::string(body);
  }

 private:
  void serve() {
    while (!stopping_) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      ++connections_;
      if (raw_) {
        raw_(fd);
      } else if (auto request = read_request(fd)) {
        {
          std::lock_guard lock(mutex_);
          requests_.push_back(*request);
        }
        handler_(*this, fd, *request);
      }
      ::shutdown(fd, SHUT_WR);
      ::close(fd);
    }
  }

  // Reads one request; nothing when the peer closed or went quiet too long.
  std::optional<RawRequest> read_request(int fd) {
    std::string data;
    const auto receive = [&]() {
      char buffer[16384];
      for (int waited = 0; waited < 500 && !stopping_; ++waited) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10) <= 0) continue;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return false;
        data.append(buffer, static_cast<std::size_t>(n));
        return true;
      }
      return false;
    };
    std::size_t head_end;
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
      if (!receive()) return std::nullopt;
    }
    RawRequest request;
    const std::string head = data.substr(0, head_end);
    std::size_t line_end = head.find("\r\n");
    const std::string first = head.substr(0, line_end);
    const std::size_t space1 = first.find(' ');
    const std::size_t space2 = first.find(' ', space1 + 1);
    request.method = first.substr(0, space1);
    request.target = first.substr(space1 + 1, space2 - space1 - 1);
    while (line_end != std::string::npos && line_end < head.size()) {
      const std::size_t start = line_end + 2;
      line_end = head.find("\r\n", start);
      const std::string line = head.substr(start, line_end - start);
      const std::size_t colon = line.find(':');
      std::string value = colon == std::string::npos ? "" : line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      request.headers.emplace_back(line.substr(0, colon), value);
    }
    std::size_t length = 0;
    if (const auto* value = request.header("content-length")) length = std::stoul(*value);
    while (data.size() - (head_end + 4) < length) {
      if (!receive()) return std::nullopt;
    }
    request.body = data.substr(head_end + 4, length);
    return request;
  }

  RawHandler handler_;
  std::function<void(int fd)> raw_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex mutex_;
  std::vector<RawRequest> requests_;
};

}  // namespace quorvelin::testing
