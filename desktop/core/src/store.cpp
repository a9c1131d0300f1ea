#include "quorvelin/store.hpp"

#include <sqlite3.h>

#include <filesystem>
#include <limits>
#include <map>
#include <system_error>

#include "quorvelin/sqlite.hpp"
#include "quorvelin/text.hpp"
#include "quorvelin/timer.hpp"

namespace quorvelin {
namespace {

constexpr int open_flags =
    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
constexpr int busy_timeout_ms = 5000;

template <typename T>
std::unexpected<StoreError> fail(const StoreResult<T>& result) {
  return std::unexpected(result.error());
}

StoreResult<std::vector<StoredSpan>> read_all(sqlite::Statement& statement) {
  std::vector<StoredSpan> rows;
  for (;;) {
    auto row = statement.step();
    if (!row) return fail(row);
    if (!*row) break;
    auto stored = sqlite::row_to_stored(statement);
    if (!stored) {
      statement.reset();
      return fail(stored);
    }
    rows.push_back(std::move(*stored));
  }
  statement.reset();
  return rows;
}

std::int64_t saturating_sub(std::int64_t a, std::int64_t b) noexcept {
  std::int64_t out = 0;
  if (!__builtin_sub_overflow(a, b, &out)) return out;
  return b < 0 ? std::numeric_limits<std::int64_t>::max()
               : std::numeric_limits<std::int64_t>::min();
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b) noexcept {
  std::int64_t out = 0;
  if (!__builtin_add_overflow(a, b, &out)) return out;
  return b < 0 ? std::numeric_limits<std::int64_t>::min()
               : std::numeric_limits<std::int64_t>::max();
}

// Whole seconds a folded span contributes: 0 when either end does not parse.
std::int64_t duration_seconds(std::string_view start, std::string_view end) {
  const auto end_ms = span::parse_ms(end);
  const auto start_ms = span::parse_ms(start);
  if (!end_ms || !start_ms) return 0;
  return saturating_sub(*end_ms, *start_ms) / 1000;
}

std::string_view day_of(std::string_view start) {
  if (start.size() > 10 && text::is_char_boundary(start, 10)) return start.substr(0, 10);
  return start;
}

// Orders (day, application) groups and finds them by views, so a row that
// joins an existing group costs no allocation.
struct GroupLess {
  using is_transparent = void;
  template <typename A, typename B>
  bool operator()(const A& a, const B& b) const noexcept {
    return std::pair<std::string_view, std::string_view>{a.first, a.second} <
           std::pair<std::string_view, std::string_view>{b.first, b.second};
  }
};

}  // namespace

std::string StoreError::message() const {
  switch (kind_) {
    case Kind::EndNotAfterStart:
      return "span end must be after start";
    case Kind::Database:
      break;
  }
  return text_;
}

SqliteSpanStore::SqliteSpanStore(std::unique_ptr<sqlite::Connection> connection) noexcept
    : connection_(std::move(connection)) {}

SqliteSpanStore::~SqliteSpanStore() = default;

StoreResult<std::unique_ptr<SqliteSpanStore>> SqliteSpanStore::open(const std::string& path) {
  const std::filesystem::path file{path};
  if (file.has_parent_path()) {
    std::error_code error;
    std::filesystem::create_directories(file.parent_path(), error);
    if (error) return std::unexpected(StoreError::database(error.message()));
  }
  if (path.find('\0') != std::string::npos) {
    return std::unexpected(StoreError::database("path contains a NUL byte"));
  }
  auto connection = sqlite::Connection::open(path, open_flags);
  if (!connection) return std::unexpected(connection.error());
  sqlite3_busy_timeout(connection->handle(), busy_timeout_ms);
  // WAL lets readers and the writer overlap and makes each commit one append.
  // With synchronous=NORMAL a commit reaches the operating system before
  // COMMIT returns, so a crash of this process loses no committed span; only
  // a power cut can drop the last commits, never corrupt the file.
  if (auto mode = connection->execute_batch("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;");
      !mode) {
    return fail(mode);
  }
  if (auto ready = sqlite::init(*connection); !ready) return fail(ready);
  return std::unique_ptr<SqliteSpanStore>{
      new SqliteSpanStore(std::make_unique<sqlite::Connection>(std::move(*connection)))};
}

StoreResult<StoredSpan> SqliteSpanStore::put(const Span& span) {
  if (!timer::is_later(span.end, span.start)) {
    return std::unexpected(StoreError::end_not_after_start());
  }
  std::lock_guard lock{mutex_};
  auto upsert_statement = connection_->cached(
      "INSERT INTO spans (app, title, start, end, idle, uploaded) VALUES (?1, ?2, ?3, ?4, ?5, 0) "
      "ON CONFLICT(start) DO UPDATE SET app = excluded.app, title = excluded.title, "
      "end = excluded.end, idle = excluded.idle, uploaded = 0");
  if (!upsert_statement) return fail(upsert_statement);
  auto& upsert = **upsert_statement;
  for (auto bound :
       {upsert.bind(1, span.app), upsert.bind(2, span.title), upsert.bind(3, span.start),
        upsert.bind(4, span.end), upsert.bind(5, std::int64_t{span.idle ? 1 : 0})}) {
    if (!bound) return fail(bound);
  }
  if (auto ran = upsert.run(); !ran) return fail(ran);

  auto read_back_statement = connection_->cached(
      "SELECT id, app, title, start, end, idle, uploaded FROM spans WHERE start = ?1");
  if (!read_back_statement) return fail(read_back_statement);
  auto& read_back = **read_back_statement;
  if (auto bound = read_back.bind(1, span.start); !bound) return fail(bound);
  auto row = read_back.step();
  if (!row) return fail(row);
  if (!*row) return std::unexpected(StoreError::database("Query returned no rows"));
  return sqlite::row_to_stored(read_back);
}

StoreResult<std::vector<StoredSpan>> SqliteSpanStore::pending_upload(std::int64_t limit) {
  std::lock_guard lock{mutex_};
  auto query_statement = connection_->cached(
      "SELECT id, app, title, start, end, idle, uploaded FROM spans "
      "WHERE uploaded = 0 ORDER BY start, id LIMIT ?1");
  if (!query_statement) return fail(query_statement);
  auto& query = **query_statement;
  if (auto bound = query.bind(1, limit); !bound) return fail(bound);
  return read_all(query);
}

StoreResult<void> SqliteSpanStore::mark_uploaded(const std::vector<StoredSpan>& spans) {
  if (spans.empty()) return {};
  std::lock_guard lock{mutex_};
  auto transaction = sqlite::Transaction::begin(*connection_);
  if (!transaction) return fail(transaction);

  auto mark_statement =
      connection_->cached("UPDATE spans SET uploaded = 1 WHERE id = ?1 AND end = ?2");
  if (!mark_statement) return fail(mark_statement);
  auto& mark = **mark_statement;
  for (const auto& stored : spans) {
    // A row whose end changed since it was read stays pending: the server
    // has not seen its newer version.
    if (auto bound = mark.bind(1, stored.id); !bound) return fail(bound);
    if (auto bound = mark.bind(2, stored.span.end); !bound) return fail(bound);
    if (auto ran = mark.run(); !ran) return fail(ran);
  }

  auto newest_statement = connection_->cached("SELECT max(start) FROM spans WHERE uploaded = 1");
  if (!newest_statement) return fail(newest_statement);
  auto& newest = **newest_statement;
  auto row = newest.step();
  if (!row) return fail(row);
  if (!*row) return std::unexpected(StoreError::database("Query returned no rows"));
  auto cursor = newest.optional_text(0);
  if (!cursor) return fail(cursor);
  newest.reset();
  if (*cursor) {
    auto save_statement = connection_->cached(
        "INSERT INTO meta (key, value) VALUES ('upload_cursor', ?1) "
        "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
    if (!save_statement) return fail(save_statement);
    auto& save = **save_statement;
    if (auto bound = save.bind(1, **cursor); !bound) return fail(bound);
    if (auto ran = save.run(); !ran) return fail(ran);
  }
  return transaction->commit();
}

StoreResult<std::vector<StoredSpan>> SqliteSpanStore::list_range(std::string_view from,
                                                                 std::string_view to) {
  std::lock_guard lock{mutex_};
  auto query_statement = connection_->cached(
      "SELECT id, app, title, start, end, idle, uploaded FROM spans "
      "WHERE start >= ?1 AND start < ?2 ORDER BY start, id");
  if (!query_statement) return fail(query_statement);
  auto& query = **query_statement;
  if (auto bound = query.bind(1, from); !bound) return fail(bound);
  if (auto bound = query.bind(2, to); !bound) return fail(bound);
  return read_all(query);
}

StoreResult<std::uint64_t> SqliteSpanStore::rollup(std::string_view now) {
  const std::string cutoff =
      store::cutoff_iso(now, store::retention_days).value_or(std::string{now});

  std::lock_guard lock{mutex_};
  auto transaction = sqlite::Transaction::begin(*connection_);
  if (!transaction) return fail(transaction);

  // Sum per (day, application) while reading: the totals are the same as
  // adding row by row, with one upsert per group instead of one per span.
  std::map<std::pair<std::string, std::string>, std::pair<std::int64_t, std::int64_t>, GroupLess>
      sums;
  std::uint64_t folded = 0;
  {
    auto select_statement = connection_->cached(
        "SELECT start, app, end, idle FROM spans WHERE start < ?1 AND uploaded = 1");
    if (!select_statement) return fail(select_statement);
    auto& select = **select_statement;
    if (auto bound = select.bind(1, cutoff); !bound) return fail(bound);
    for (;;) {
      auto row = select.step();
      if (!row) return fail(row);
      if (!*row) break;
      auto start = select.required_text_view(0);
      auto app = select.required_text_view(1);
      auto end = select.required_text_view(2);
      auto idle = select.required_int(3);
      if (!start) return fail(start);
      if (!app) return fail(app);
      if (!end) return fail(end);
      if (!idle) return fail(idle);
      const std::string_view day = day_of(*start);
      auto group = sums.find(std::pair{day, *app});
      if (group == sums.end()) {
        group = sums.emplace(std::pair{std::string{day}, std::string{*app}}, std::pair{0, 0}).first;
      }
      const std::int64_t duration = duration_seconds(*start, *end);
      auto& [total, idle_total] = group->second;
      total = saturating_add(total, duration);
      if (*idle != 0) idle_total = saturating_add(idle_total, duration);
      ++folded;
    }
  }
  if (folded == 0) {
    if (auto done = transaction->commit(); !done) return fail(done);
    return 0;
  }

  auto add_statement = connection_->cached(
      "INSERT INTO daily (day, app, duration_s, idle_duration_s) VALUES (?1, ?2, ?3, ?4) "
      "ON CONFLICT(day, app) DO UPDATE SET duration_s = daily.duration_s + excluded.duration_s, "
      "idle_duration_s = daily.idle_duration_s + excluded.idle_duration_s");
  if (!add_statement) return fail(add_statement);
  auto& add = **add_statement;
  for (const auto& [key, totals] : sums) {
    for (auto bound : {add.bind(1, key.first), add.bind(2, key.second), add.bind(3, totals.first),
                       add.bind(4, totals.second)}) {
      if (!bound) return fail(bound);
    }
    if (auto ran = add.run(); !ran) return fail(ran);
  }

  auto remove_statement =
      connection_->cached("DELETE FROM spans WHERE start < ?1 AND uploaded = 1");
  if (!remove_statement) return fail(remove_statement);
  auto& remove = **remove_statement;
  if (auto bound = remove.bind(1, cutoff); !bound) return fail(bound);
  if (auto ran = remove.run(); !ran) return fail(ran);
  if (auto done = transaction->commit(); !done) return fail(done);
  return folded;
}

StoreResult<std::vector<DailyTotal>> SqliteSpanStore::daily(std::string_view from,
                                                            std::string_view to) {
  std::lock_guard lock{mutex_};
  auto query_statement = connection_->cached(
      "SELECT day, app, duration_s, idle_duration_s FROM daily "
      "WHERE day >= ?1 AND day < ?2 ORDER BY day, app");
  if (!query_statement) return fail(query_statement);
  auto& query = **query_statement;
  if (auto bound = query.bind(1, from); !bound) return fail(bound);
  if (auto bound = query.bind(2, to); !bound) return fail(bound);
  std::vector<DailyTotal> totals;
  for (;;) {
    auto row = query.step();
    if (!row) return fail(row);
    if (!*row) break;
    auto day = query.required_text(0);
    auto app = query.required_text(1);
    auto duration = query.required_int(2);
    auto idle = query.required_int(3);
    if (!day) return fail(day);
    if (!app) return fail(app);
    if (!duration) return fail(duration);
    if (!idle) return fail(idle);
    totals.push_back(DailyTotal{std::move(*day), std::move(*app), *duration, *idle});
  }
  return totals;
}

StoreResult<std::optional<std::string>> SqliteSpanStore::upload_cursor() {
  std::lock_guard lock{mutex_};
  auto query_statement = connection_->cached("SELECT value FROM meta WHERE key = 'upload_cursor'");
  if (!query_statement) return fail(query_statement);
  auto& query = **query_statement;
  auto row = query.step();
  if (!row) return fail(row);
  if (!*row) return std::optional<std::string>{};
  auto value = query.required_text(0);
  if (!value) return fail(value);
  return std::optional<std::string>{std::move(*value)};
}

namespace store {

std::optional<std::string> cutoff_iso(std::string_view now, std::int64_t days) {
  const auto instant = timer::parse(now);
  if (!instant) return std::nullopt;
  return timer::format(instant->seconds - days * 86400, instant->nanos, instant->offset_s,
                       instant->utc);
}

std::pair<std::string, std::string> utc_day_bounds(std::string_view text) {
  const std::string_view day =
      text.size() > 10 && text::is_char_boundary(text, 10) ? text.substr(0, 10) : text;
  std::string start = std::string{day} + "T00:00:00.000Z";
  if (const auto instant = timer::parse(start)) {
    // The last day that can be written ends at its last instant.
    constexpr std::int64_t last_writable_second = 253'402'300'799;
    std::int64_t next = instant->seconds + 86400;
    std::uint32_t nanos = 0;
    if (next > last_writable_second) {
      next = last_writable_second;
      nanos = 999'999'999;
    }
    if (auto end = timer::format(next, nanos, 0, true)) return {std::move(start), std::move(*end)};
  }
  return {std::move(start), std::string{day} + "T23:59:59.999Z"};
}

}  // namespace store
}  // namespace quorvelin
