#pragma once
// Span upload: the oldest pending spans go to the server in one batch per
// attempt, what the server accepted is marked, and a schedule spaces the
// attempts out (30 seconds between good ones, a growing back-off after
// refusals). Depends only on the `Http` transport and the `SpanStore`.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "quorvelin/http.hpp"
#include "quorvelin/store.hpp"

namespace quorvelin {

// When the next upload may be tried and how many attempts failed in a row.
// One per process, never stored: a restart uploads at the first upload tick.
struct UploadSchedule {
  std::uint64_t next_attempt_ms = 0;  // Unix milliseconds; no attempt before
  std::uint32_t failures = 0;         // consecutive failures, saturating

  bool operator==(const UploadSchedule&) const = default;
};

// The result of an attempt that did not fail locally.
class UploadOutcome {
 public:
  enum class Kind {
    Idle,          // nothing was pending; no request was made
    Uploaded,      // the server accepted the batch
    RetryIn,       // wait this long before the next attempt
    Unauthorized,  // the server refused the token (401 or 403); backed off
  };

  static UploadOutcome idle() noexcept { return UploadOutcome{Kind::Idle, 0}; }
  static UploadOutcome uploaded(std::size_t count) noexcept {
    return UploadOutcome{Kind::Uploaded, count};
  }
  static UploadOutcome retry_in(std::uint64_t ms) noexcept {
    return UploadOutcome{Kind::RetryIn, ms};
  }
  static UploadOutcome unauthorized() noexcept { return UploadOutcome{Kind::Unauthorized, 0}; }

  [[nodiscard]] Kind kind() const noexcept { return kind_; }
  // The number of spans in the accepted batch (`Uploaded`), else 0.
  [[nodiscard]] std::size_t count() const noexcept {
    return kind_ == Kind::Uploaded ? static_cast<std::size_t>(value_) : 0;
  }
  // Milliseconds until the next attempt may run (`RetryIn`), else 0.
  [[nodiscard]] std::uint64_t wait_ms() const noexcept {
    return kind_ == Kind::RetryIn ? value_ : 0;
  }

  bool operator==(const UploadOutcome&) const = default;

 private:
  UploadOutcome(Kind kind, std::uint64_t value) noexcept : kind_(kind), value_(value) {}
  Kind kind_;
  std::uint64_t value_;
};

// An attempt that failed locally; the schedule was left as it was.
class UploadError {
 public:
  enum class Kind { Store, Http };

  UploadError(const StoreError& error) : kind_(Kind::Store), text_(error.message()) {}
  UploadError(HttpError error)
      : kind_(Kind::Http), text_(error.message()), http_(std::move(error)) {}

  [[nodiscard]] Kind kind() const noexcept { return kind_; }
  // The message of the store or transport error, unchanged.
  [[nodiscard]] const std::string& message() const noexcept { return text_; }
  // The transport error (`Http`), else nothing.
  [[nodiscard]] const std::optional<HttpError>& http_error() const noexcept { return http_; }

  bool operator==(const UploadError&) const = default;

 private:
  Kind kind_;
  std::string text_;
  std::optional<HttpError> http_;
};

using UploadResult = std::expected<UploadOutcome, UploadError>;

namespace upload {

// The most spans one request carries.
inline constexpr std::int64_t batch_limit = 200;
// The wait after an idle or accepted attempt.
inline constexpr std::uint64_t interval_ms = 30'000;
// The longest wait: the back-off cap, which also cuts a longer "retryAfter".
inline constexpr std::uint64_t max_delay_ms = 900'000;

// The back-off delay once `failures` attempts failed in a row: 30 s doubled
// per failure (the first failure waits 60 s), capped at 15 minutes.
std::uint64_t backoff_delay_ms(std::uint32_t failures) noexcept;

// The member "start" of a JSON object body when it is a string.
std::optional<std::string> named_start(std::string_view body);

// The member "retryAfter" of a JSON object body, in milliseconds, when it is
// a non-negative integer number of seconds (saturating).
std::optional<std::uint64_t> retry_after_ms(std::string_view body);

// One attempt at `now_ms`: sends up to `batch_limit` pending spans to
// "{base_url}/api/activity" and updates `schedule`. The device name travels as
// "x-device-name" unless it is empty.
UploadResult upload_pending(Http& http, SpanStore& store, UploadSchedule& schedule,
                            std::string_view base_url, std::string_view access_token,
                            std::string_view device_name, std::uint64_t now_ms);

}  // namespace upload
}  // namespace quorvelin
