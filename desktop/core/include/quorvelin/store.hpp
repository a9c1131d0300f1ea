#pragma once
// The span store: every captured span stays on disk until the server has it.

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorvelin/span.hpp"

namespace quorvelin {

class StoreError {
 public:
  enum class Kind { Database, EndNotAfterStart };

  static StoreError database(std::string text) {
    return StoreError{Kind::Database, std::move(text)};
  }
  static StoreError end_not_after_start() { return StoreError{Kind::EndNotAfterStart, {}}; }

  [[nodiscard]] Kind kind() const noexcept { return kind_; }
  [[nodiscard]] std::string message() const;

  bool operator==(const StoreError&) const = default;

 private:
  StoreError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

template <typename T>
using StoreResult = std::expected<T, StoreError>;

class SpanStore {
 public:
  virtual ~SpanStore() = default;

  // Inserts the span, or replaces the stored span with the same start and
  // makes it pending again. Returns the row as stored.
  virtual StoreResult<StoredSpan> put(const Span& span) = 0;
  // Up to `limit` spans not yet uploaded, oldest first.
  virtual StoreResult<std::vector<StoredSpan>> pending_upload(std::int64_t limit) = 0;
  // Marks the spans uploaded, unless a row changed since it was read.
  virtual StoreResult<void> mark_uploaded(const std::vector<StoredSpan>& spans) = 0;
  // Spans whose start lies in [from, to), by start.
  virtual StoreResult<std::vector<StoredSpan>> list_range(std::string_view from,
                                                          std::string_view to) = 0;
  // Folds uploaded spans older than 180 days into daily totals; returns how many.
  virtual StoreResult<std::uint64_t> rollup(std::string_view now) = 0;
  // Daily totals whose day lies in [from, to).
  virtual StoreResult<std::vector<DailyTotal>> daily(std::string_view from,
                                                     std::string_view to) = 0;
  // The greatest start among uploaded spans at the last marking.
  virtual StoreResult<std::optional<std::string>> upload_cursor() = 0;
};

namespace sqlite {
class Connection;
}

class SqliteSpanStore final : public SpanStore {
 public:
  static StoreResult<std::unique_ptr<SqliteSpanStore>> open(const std::string& path);
  ~SqliteSpanStore() override;

  StoreResult<StoredSpan> put(const Span& span) override;
  StoreResult<std::vector<StoredSpan>> pending_upload(std::int64_t limit) override;
  StoreResult<void> mark_uploaded(const std::vector<StoredSpan>& spans) override;
  StoreResult<std::vector<StoredSpan>> list_range(std::string_view from,
                                                  std::string_view to) override;
  StoreResult<std::uint64_t> rollup(std::string_view now) override;
  StoreResult<std::vector<DailyTotal>> daily(std::string_view from, std::string_view to) override;
  StoreResult<std::optional<std::string>> upload_cursor() override;

 private:
  explicit SqliteSpanStore(std::unique_ptr<sqlite::Connection> connection) noexcept;
  std::mutex mutex_;  // serialises every use of the connection
  std::unique_ptr<sqlite::Connection> connection_;
};

namespace store {

// How long uploaded spans are kept before they are folded into daily totals.
inline constexpr std::int64_t retention_days = 180;

// The instant `days` days before `now`, written in now's own offset; nothing
// when now is not time text or the result cannot be written.
std::optional<std::string> cutoff_iso(std::string_view now, std::int64_t days);

// The start of the UTC day that `text` begins with, and the start of the next.
std::pair<std::string, std::string> utc_day_bounds(std::string_view text);

}  // namespace store
}  // namespace quorvelin
