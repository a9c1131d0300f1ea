#pragma once
// The one-shot listener that receives the browser's redirect at the end of a
// sign-in: TCP on 127.0.0.1 at a port the system picks. It is not an HTTP
// server: it reads one request head per connection, answers "/callback" with
// a one-line page and every other target with an empty 204, and returns the
// first callback that carries a code, a state or an error.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "quorvelin/oauth.hpp"

namespace quorvelin {

class LoopbackError {
 public:
  enum class Kind { Bind, Timeout, Unreadable };

  // `text` is the system's description of the failure.
  static LoopbackError bind(std::string text) { return LoopbackError{Kind::Bind, std::move(text)}; }
  static LoopbackError timeout() { return LoopbackError{Kind::Timeout, {}}; }
  static LoopbackError unreadable(std::string text) {
    return LoopbackError{Kind::Unreadable, std::move(text)};
  }

  [[nodiscard]] Kind kind() const noexcept { return kind_; }
  [[nodiscard]] std::string message() const;

  bool operator==(const LoopbackError&) const = default;

 private:
  LoopbackError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

template <typename T>
using LoopbackResult = std::expected<T, LoopbackError>;

namespace loopback {

// The replies, byte for byte.
inline constexpr std::string_view empty_reply =
    "HTTP/1.1 204 No Content\r\ncontent-length: 0\r\nconnection: close\r\n\r\n";
inline constexpr std::string_view signed_in_text =
    "Quorvelin Desktop is signed in. You can close this window.";
inline constexpr std::string_view not_signed_in_text =
    "Quorvelin Desktop could not sign in. You can close this window.";

// How much of a request head is read before it is given up on.
inline constexpr std::size_t max_head_bytes = 16'384;
inline constexpr std::size_t read_chunk_bytes = 512;
inline constexpr std::chrono::milliseconds poll_interval{25};
inline constexpr std::chrono::milliseconds min_read_timeout{50};

// The 200 reply with `body` as plain text.
std::string page_reply(std::string_view body);

// What a browser's request head carries for the sign-in: the callback of its
// first line (bytes that are not UTF-8 replaced) when the target is
// "/callback" with a code, a state or an error; nothing for any other head.
std::optional<Callback> read_callback(std::string_view head);

}  // namespace loopback

class Loopback {
 public:
  // Listens on 127.0.0.1 at a port the system picks.
  static LoopbackResult<Loopback> bind();

  Loopback(Loopback&& other) noexcept;
  Loopback& operator=(Loopback&& other) noexcept;
  Loopback(const Loopback&) = delete;
  Loopback& operator=(const Loopback&) = delete;
  // Closes the listening socket.
  ~Loopback();

  [[nodiscard]] std::uint16_t port() const noexcept { return port_; }
  // "http://127.0.0.1:PORT/callback".
  [[nodiscard]] std::string redirect_uri() const;

  // Waits until `timeout` has passed for a browser request to "/callback"
  // that carries a code, a state or an error; answers it and returns what
  // it carried. Other requests are answered (or, when unreadable, closed)
  // and the wait goes on.
  LoopbackResult<Callback> accept_callback(std::chrono::nanoseconds timeout);

 private:
  Loopback(int listener, std::uint16_t port) noexcept : listener_(listener), port_(port) {}

  int listener_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace quorvelin
