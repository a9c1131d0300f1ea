#include "quorvelin/loopback.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "quorvelin/text.hpp"

namespace quorvelin {

std::string LoopbackError::message() const {
  switch (kind_) {
    case Kind::Bind:
      return fmt::format("could not bind a loopback port: {}", text_);
    case Kind::Timeout:
      return "timed out waiting for the browser";
    case Kind::Unreadable:
      return fmt::format("callback request was unreadable: {}", text_);
  }
  return {};
}

namespace loopback {
namespace {

// The head's first line: up to the first LF, without a CR just before it.
std::string first_line(std::string_view head) {
  // Invalid UTF-8 is replaced before the search. For example, "GET /callback?code=x
  // HTTP/1.1\r\nHost: …" gives "GET /callback?code=x HTTP/1.1".
  const std::string decoded = text::to_valid_utf8(head);
  std::string_view line = decoded;
  // Without an LF the whole text is the line, and a trailing CR is then kept.
  if (const std::size_t lf = line.find('\n'); lf != std::string_view::npos) {
    line = line.substr(0, lf);
    if (line.ends_with('\r')) line.remove_suffix(1);
  }
  return std::string(line);
}

}  // namespace

std::optional<Callback> read_callback(std::string_view head) {
  auto callback = oauth::parse_callback_request_line(first_line(head));
  // A request with none of code, state or error, such as a request for another path, is not a
  // callback.
  if (!callback || (!callback->code && !callback->state && !callback->error)) return std::nullopt;
  return callback;
}

std::string page_reply(std::string_view body) {
  // content-length is the body's size in bytes, and "connection: close" tells the browser that
  // nothing else follows.
  return fmt::format(
      "HTTP/1.1 200 OK\r\ncontent-type: text/plain; charset=utf-8\r\ncontent-length: "
      "{}\r\nconnection: close\r\n\r\n{}",
      body.size(), body);
}

}  // namespace loopback

namespace {

using Clock = std::chrono::steady_clock;

std::string os_error_text(int error) {
  return std::error_code(error, std::system_category()).message();
}

// Owns one socket descriptor.
class Socket {
 public:
  explicit Socket(int fd) noexcept : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  [[nodiscard]] int get() const noexcept { return fd_; }
  // Hands the descriptor to the caller, so the destructor no longer closes it.
  int release() noexcept { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Writes all of `data`; a peer that went away ends the write quietly.
void send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL makes a closed peer return an error instead of raising SIGPIPE.
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    // A zero return or any error other than EINTR ends the write without a report.
    if (n <= 0) return;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Reads the request head of one connection; nothing when it is unreadable
// (nothing sent, a read failure or timeout, or no blank line within the
// size limit).
std::optional<std::string> read_head(int fd) {
  std::string buffer;
  char chunk[loopback::read_chunk_bytes];
  while (true) {
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) {
      // When the peer closes, whatever arrived is still returned as the head, even without a blank
      // line.
      if (buffer.empty()) return std::nullopt;
      return buffer;
    }
    buffer.append(chunk, static_cast<std::size_t>(n));
    // The whole buffer is searched each time, so a terminator split across two chunks is still
    // found.
    if (buffer.find("\r\n\r\n") != std::string::npos) return buffer;
    // The limit is checked after the search, so a head whose blank line arrives in the chunk that
    // crosses the limit is still accepted.
    if (buffer.size() > loopback::max_head_bytes) return std::nullopt;
  }
}


// Makes recv wait, but only up to `timeout` through SO_RCVTIMEO. For example, 2.5 s becomes tv_sec
// 2 and tv_usec 500000. Failures of fcntl or setsockopt are ignored.
void set_blocking_with_read_timeout(int fd, Clock::duration timeout) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(timeout).count();
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(us / 1'000'000);
  tv.tv_usec = static_cast<suseconds_t>(us % 1'000'000);
  (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

}  // namespace

LoopbackResult<Loopback> Loopback::bind() {
  Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (socket.get() < 0) return std::unexpected(LoopbackError::bind(os_error_text(errno)));
  const int reuse = 1;
  (void)::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose a free port, which getsockname reads back below.
  address.sin_port = 0;
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(socket.get(), 128) != 0) {
    return std::unexpected(LoopbackError::bind(os_error_text(errno)));
  }
  const int flags = ::fcntl(socket.get(), F_GETFL);
  // A non-blocking listener makes accept4 return EAGAIN instead of waiting, so the loop can check
  // the deadline.
  if (flags < 0 || ::fcntl(socket.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
    return std::unexpected(LoopbackError::bind(os_error_text(errno)));
  }
  socklen_t length = sizeof address;
  if (::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return std::unexpected(LoopbackError::bind(os_error_text(errno)));
  }
  // The Loopback takes over the descriptor; the port is converted to host byte order.
  return Loopback(socket.release(), ntohs(address.sin_port));
}

Loopback::Loopback(Loopback&& other) noexcept
    : listener_(std::exchange(other.listener_, -1)), port_(other.port_) {}

Loopback& Loopback::operator=(Loopback&& other) noexcept {
  if (this != &other) {
    // The current listener is closed before another is taken over, so no descriptor leaks.
    if (listener_ >= 0) ::close(listener_);
    listener_ = std::exchange(other.listener_, -1);
    port_ = other.port_;
  }
  return *this;
}

Loopback::~Loopback() {
  if (listener_ >= 0) ::close(listener_);
}

std::string Loopback::redirect_uri() const {
  // Uses the literal address the listener is bound to.
  return fmt::format("http://127.0.0.1:{}/callback", port_);
}

LoopbackResult<Callback> Loopback::accept_callback(std::chrono::nanoseconds timeout) {
  const auto start = Clock::now();
  // A timeout too long for the clock waits as long as the clock can count.
  const auto room = Clock::time_point::max() - start;
  // Comparing against the remaining room before adding keeps `start + timeout` from overflowing
  // the time point.
  const auto deadline = timeout >= room
                            ? Clock::time_point::max()
                            : start + std::chrono::duration_cast<Clock::duration>(timeout);

  while (true) {
    const auto now = Clock::now();
    if (now >= deadline) return std::unexpected(LoopbackError::timeout());

    const int accepted = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (accepted < 0) {
      const int error = errno;
      // When no connection is pending or the call was interrupted, the loop sleeps for one poll
      // interval and retries. Any other accept error ends the wait.
      if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR) {
        std::this_thread::sleep_for(loopback::poll_interval);
        continue;
      }
      return std::unexpected(LoopbackError::unreadable(os_error_text(error)));
    }
    const Socket connection(accepted);
    // The read timeout is the time left, but never less than min_read_timeout, so a connection
    // that arrives just before the deadline can still be read past it.
    const auto left = deadline - Clock::now();
    set_blocking_with_read_timeout(
        connection.get(),
        std::max<Clock::duration>(
            left, std::chrono::duration_cast<Clock::duration>(loopback::min_read_timeout)));

    const auto head = read_head(connection.get());
    // The connection closes at the end of the iteration, and waiting continues.
    if (!head) continue;  // dropped without a reply

    const auto callback = loopback::read_callback(*head);
    if (!callback) {
      // A request that is not a callback gets the empty reply, and waiting continues.
      send_all(connection.get(), loopback::empty_reply);
      continue;
    }
    // A callback that carries an error is still returned, with the not-signed-in page sent to the
    // browser.
    send_all(connection.get(), loopback::page_reply(callback->error ? loopback::not_signed_in_text
                                                                    : loopback::signed_in_text));
    return *callback;
  }
}

}  // namespace quorvelin
