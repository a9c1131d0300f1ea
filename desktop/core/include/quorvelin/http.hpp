#pragma once
// The HTTP transport every server exchange goes through. It interprets
// nothing: a response of any status is a response; only a failure to carry
// out the exchange is an error.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvelin {

struct HttpResponse {
  std::uint16_t status = 0;
  // The whole body, read as UTF-8 with invalid sequences replaced by U+FFFD
  // whatever charset the response declares.
  std::string body;

  bool operator==(const HttpResponse&) const = default;
};

class HttpError {
 public:
  enum class Kind { Transport };

  // `text` describes the failure; it is the whole message.
  static HttpError transport(std::string text) {
    return HttpError{Kind::Transport, std::move(text)};
  }

  [[nodiscard]] Kind kind() const noexcept { return kind_; }
  [[nodiscard]] std::string message() const { return text_; }

  bool operator==(const HttpError&) const = default;

 private:
  HttpError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

// A response whose body is kept byte for byte (a download).
struct HttpBytes {
  std::uint16_t status = 0;
  std::vector<std::uint8_t> body;

  bool operator==(const HttpBytes&) const = default;
};

template <typename T>
using HttpResult = std::expected<T, HttpError>;

using HttpHeader = std::pair<std::string, std::string>;

class Http {
 public:
  virtual ~Http() = default;

  // Sends one request and waits for its whole response. `headers` are set in
  // the given order and are the only ones this program adds; with a body the
  // caller passes its own content type, without one no content is sent.
  // Safe to call from several threads at once.
  virtual HttpResult<HttpResponse> request(std::string_view method, std::string_view url,
                                           std::span<const HttpHeader> headers,
                                           std::optional<std::string_view> body) = 0;

  // GETs `url` and keeps the body as bytes, up to `max_bytes`; a longer body
  // fails the download. Transports that only carry text fail every download.
  virtual HttpResult<HttpBytes> download(std::string_view url, std::span<const HttpHeader> headers,
                                         std::size_t max_bytes);
};

// The production transport on libcurl: one overall deadline per request
// (connecting, sending, the response head and the body), redirects followed
// up to the fifth in a chain, bodies up to `max_body_bytes`, http and https
// only, certificates always verified, no proxy from the environment.
//
// `ca_file` replaces the system's trusted certificates with those of one PEM
// file; only tests set it, to trust the certificate of a local server.
// Verification itself is never turned off.
class BlockingHttp final : public Http {
 public:
  static constexpr std::chrono::milliseconds default_timeout{30'000};
  static constexpr std::size_t max_body_bytes = 10'485'760;

  explicit BlockingHttp(std::chrono::milliseconds timeout = default_timeout,
                        std::optional<std::filesystem::path> ca_file = std::nullopt);
  ~BlockingHttp() override;
  BlockingHttp(const BlockingHttp&) = delete;
  BlockingHttp& operator=(const BlockingHttp&) = delete;

  HttpResult<HttpResponse> request(std::string_view method, std::string_view url,
                                   std::span<const HttpHeader> headers,
                                   std::optional<std::string_view> body) override;
  HttpResult<HttpBytes> download(std::string_view url, std::span<const HttpHeader> headers,
                                 std::size_t max_bytes) override;

 private:
  struct Pool;
  struct Raw {
    std::uint16_t status = 0;
    std::string body;
  };
  HttpResult<Raw> perform(std::string_view method, std::string_view url,
                          std::span<const HttpHeader> headers, std::optional<std::string_view> body,
                          std::size_t max_bytes, std::string_view too_big_text);

  std::chrono::milliseconds timeout_;
  std::optional<std::string> ca_file_;
  std::unique_ptr<Pool> pool_;
};

}  // namespace quorvelin
