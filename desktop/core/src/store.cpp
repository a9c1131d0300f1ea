/*
 * Stores tracked spans in SQLite through one connection guarded by a mutex. put upserts by start
 * time and returns the stored row. pending_upload, mark_uploaded and upload_cursor track which
 * rows have been sent: a row is marked only if its end is unchanged, and the newest uploaded start
 * is saved as a cursor. rollup folds uploaded spans older than the retention window into per-day,
 * per-application totals and deletes them in one transaction, while list_range and daily read rows
 * back. The templates at the top chain cached statements, binding, stepping and column reads so
 * that each step's first error returns as a StoreResult.
 */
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

// NOMUTEX leaves the connection without SQLite's own locking, so every public method serializes
// its use through mutex_.
constexpr int open_flags =
    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
// Milliseconds SQLite keeps retrying while another connection holds a lock, before it returns a
// busy error.
constexpr int busy_timeout_ms = 5000;

// Rewraps the error of any failed result, so results of different value types can flow into one
// return type.
template <typename T>
std::unexpected<StoreError> fail(const StoreResult<T>& result) {
  return std::unexpected(result.error());
}

// Binds the values to ?1, ?2, ... in order; stops at the first failure.
template <typename... Values>
StoreResult<void> bind_all(sqlite::Statement& statement, const Values&... values) {
  // The && fold short-circuits, so binding stops after the first failure and bound holds that
  // error. ++index numbers the values from 1. With no values, bound stays a success.
  int index = 0;
  StoreResult<void> bound;
  (void)((bound = statement.bind(++index, values)).has_value() && ...);
  return bound;
}

// The connection's cached statement for `sql` with the values bound.
template <typename... Values>
StoreResult<sqlite::Connection::Lease> prepared(sqlite::Connection& connection,
                                                std::string_view sql, const Values&... values) {
  // The caller still has to step and reset the lease. Because the statement is shared by SQL text,
  // it must be reset before the same text is prepared again.
  auto statement = connection.cached(sql);
  if (!statement) return fail(statement);
  if (auto bound = bind_all(**statement, values...); !bound) return fail(bound);
  return std::move(*statement);
}

// Runs a statement that returns no rows.
template <typename... Values>
StoreResult<void> execute(sqlite::Connection& connection, std::string_view sql,
                          const Values&... values) {
  auto statement = prepared(connection, sql, values...);
  if (!statement) return fail(statement);
  // run resets the statement and clears its bindings when it finishes.
  return (**statement).run();
}

// The first of the column reads that failed, if any.
template <typename... Columns>
StoreResult<void> first_failure(const Columns&... columns) {
  // Each column that has a value lets the fold continue. The first one without a value stores its
  // error and, by yielding false, stops the fold.
  StoreResult<void> result;
  (void)((columns.has_value() || (result = fail(columns), false)) && ...);
  return result;
}

// Steps to the row a query must return.
StoreResult<void> step_to_row(sqlite::Statement& statement) {
  // The statement is left on the row, not reset, so the caller can read its columns.
  auto row = statement.step();
  if (!row) return fail(row);
  if (!*row) return std::unexpected(StoreError::database("Query returned no rows"));
  return {};
}

// Calls `on_row` for each row the statement steps to; the first failure
// ends the walk.
template <typename OnRow>
StoreResult<void> for_each_row(sqlite::Statement& statement, const OnRow& on_row) {
  // The statement is not reset here, and a failing callback ends the walk partway through the
  // result.
  for (;;) {
    auto row = statement.step();
    if (!row) return fail(row);
    if (!*row) return {};
    if (auto taken = on_row(); !taken) return taken;
  }
}

// The reset runs before the walk result is checked, so the cached statement is left reusable on
// both success and failure.
StoreResult<std::vector<StoredSpan>> read_all(sqlite::Statement& statement) {
  std::vector<StoredSpan> rows;
  const auto walked = for_each_row(statement, [&]() -> StoreResult<void> {
    auto stored = sqlite::row_to_stored(statement);
    if (!stored) return fail(stored);
    rows.push_back(std::move(*stored));
    return {};
  });
  statement.reset();
  if (!walked) return fail(walked);
  return rows;
}

// Overflow needs operands of opposite sign: subtracting a negative b overflows upward and
// saturates at max, while a positive b saturates at min. For example, max minus -1 gives max.
std::int64_t saturating_sub(std::int64_t a, std::int64_t b) noexcept {
  std::int64_t out = 0;
  if (!__builtin_sub_overflow(a, b, &out)) return out;
  return b < 0 ? std::numeric_limits<std::int64_t>::max()
               : std::numeric_limits<std::int64_t>::min();
}

// Overflow needs operands of the same sign, so the sign of b picks the bound. For example, min
// plus -1 gives min.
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
  // Division truncates toward zero: 1999 ms gives 1, and an end 1500 ms before start gives -1,
  // which callers sum as is.
  return saturating_sub(*end_ms, *start_ms) / 1000;
}

// Grouping key: the first ten bytes of start, when more text follows and byte 10 starts a
// character; otherwise the whole string.
std::string_view day_of(std::string_view start) {
  if (start.size() > 10 && text::is_char_boundary(start, 10)) return start.substr(0, 10);
  return start;
}

// Orders (day, application) groups and finds them by views, so a row that
// joins an existing group costs no allocation.
struct GroupLess {
  using is_transparent = void;
  // Both sides are compared as pairs of string_view, so a stored pair of strings can be compared
  // with a lookup pair of views. is_transparent enables those heterogeneous find calls.
  template <typename A, typename B>
  bool operator()(const A& a, const B& b) const noexcept {
    return std::pair<std::string_view, std::string_view>{a.first, a.second} <
           std::pair<std::string_view, std::string_view>{b.first, b.second};
  }
};

}  // namespace

// Only Database errors carry their own text; EndNotAfterStart has a fixed message.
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
  // Missing parent directories are created first; a bare file name has no parent and skips this
  // step.
  if (file.has_parent_path()) {
    std::error_code error;
    std::filesystem::create_directories(file.parent_path(), error);
    if (error) return std::unexpected(StoreError::database(error.message()));
  }
  // The path reaches SQLite as a C string, which would end at an embedded NUL and name a different
  // file.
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
  // init runs after the journal settings, so schema creation and any migration already use WAL.
  if (auto ready = sqlite::init(*connection); !ready) return fail(ready);
  // The connection moves to the heap, so its address stays fixed for as long as the store holds
  // it.
  return std::unique_ptr<SqliteSpanStore>{
      new SqliteSpanStore(std::make_unique<sqlite::Connection>(std::move(*connection)))};
}

StoreResult<StoredSpan> SqliteSpanStore::put(const Span& span) {
  // Checked before the lock is taken. is_later must hold strictly, so equal start and end are
  // rejected.
  if (!timer::is_later(span.end, span.start)) {
    return std::unexpected(StoreError::end_not_after_start());
  }
  std::lock_guard lock{mutex_};
  // A span whose start already exists replaces that row's other columns in place, keeping its id.
  // It also resets uploaded so the changed version is sent again.
  constexpr std::string_view upsert =
      "INSERT INTO spans (app, title, start, end, idle, uploaded) VALUES (?1, ?2, ?3, ?4, ?5, 0) "
      "ON CONFLICT(start) DO UPDATE SET app = excluded.app, title = excluded.title, "
      "end = excluded.end, idle = excluded.idle, uploaded = 0";
  const auto upserted = execute(*connection_, upsert, span.app, span.title, span.start, span.end,
                                std::int64_t{span.idle ? 1 : 0});
  if (!upserted) return fail(upserted);

  // The row is read back by start because the upsert may have updated an existing row; this
  // returns its id and stored values.
  auto read_back = prepared(
      *connection_, "SELECT id, app, title, start, end, idle, uploaded FROM spans WHERE start = ?1",
      span.start);
  if (!read_back) return fail(read_back);
  if (auto row = step_to_row(**read_back); !row) return fail(row);
  return sqlite::row_to_stored(**read_back);
}

// The id tiebreak keeps the order fixed. The limit binds as an integer, and in SQLite a negative
// LIMIT returns all rows.
StoreResult<std::vector<StoredSpan>> SqliteSpanStore::pending_upload(std::int64_t limit) {
  std::lock_guard lock{mutex_};
  auto query = prepared(*connection_,
                        "SELECT id, app, title, start, end, idle, uploaded FROM spans "
                        "WHERE uploaded = 0 ORDER BY start, id LIMIT ?1",
                        limit);
  if (!query) return fail(query);
  return read_all(**query);
}

// An empty list returns before taking the lock or opening a transaction. Any early return leaves
// the transaction to its destructor, which rolls back every mark made so far.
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
    if (auto bound = bind_all(mark, stored.id, stored.span.end); !bound) return fail(bound);
    if (auto ran = mark.run(); !ran) return fail(ran);
  }

  // The cursor is the largest start among all uploaded rows, not just this batch. max over no rows
  // yields NULL, which reads as an empty optional and leaves the stored cursor unchanged.
  auto newest = prepared(*connection_, "SELECT max(start) FROM spans WHERE uploaded = 1");
  if (!newest) return fail(newest);
  if (auto row = step_to_row(**newest); !row) return fail(row);
  auto cursor = (**newest).optional_text(0);
  if (!cursor) return fail(cursor);
  (**newest).reset();
  if (*cursor) {
    const auto saved = execute(*connection_,
                               "INSERT INTO meta (key, value) VALUES ('upload_cursor', ?1) "
                               "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                               **cursor);
    if (!saved) return fail(saved);
  }
  return transaction->commit();
}

StoreResult<std::vector<StoredSpan>> SqliteSpanStore::list_range(std::string_view from,
                                                                 std::string_view to) {
  std::lock_guard lock{mutex_};
  // Half-open range by text comparison of start: from is included and to excluded.
  auto query = prepared(*connection_,
                        "SELECT id, app, title, start, end, idle, uploaded FROM spans "
                        "WHERE start >= ?1 AND start < ?2 ORDER BY start, id",
                        from, to);
  if (!query) return fail(query);
  return read_all(**query);
}

// Returns how many spans were folded. Reading, adding and deleting share one transaction, so
// totals are added and their spans removed together or not at all.
StoreResult<std::uint64_t> SqliteSpanStore::rollup(std::string_view now) {
  // If now does not parse, cutoff_iso gives nothing and now itself becomes the cutoff.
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
    // Only uploaded spans are folded, so a pending span older than the cutoff stays until it is
    // marked.
    auto select_statement = prepared(
        *connection_, "SELECT start, app, end, idle FROM spans WHERE start < ?1 AND uploaded = 1",
        cutoff);
    if (!select_statement) return fail(select_statement);
    auto& select = **select_statement;
    const auto summed = for_each_row(select, [&]() -> StoreResult<void> {
      auto start = select.required_text_view(0);
      auto app = select.required_text_view(1);
      auto end = select.required_text_view(2);
      auto idle = select.required_int(3);
      if (auto read = first_failure(start, app, end, idle); !read) return read;
      // The group key copies day and app into strings only when a new group is created. The views
      // point into SQLite's row buffer and expire at the next step.
      const std::string_view day = day_of(*start);
      auto group = sums.find(std::pair{day, *app});
      if (group == sums.end()) {
        group = sums.emplace(std::pair{std::string{day}, std::string{*app}}, std::pair{0, 0}).first;
      }
      const std::int64_t duration = duration_seconds(*start, *end);
      auto& [total, idle_total] = group->second;
      total = saturating_add(total, duration);
      // An idle span adds its duration to both the total and the idle total.
      if (*idle != 0) idle_total = saturating_add(idle_total, duration);
      ++folded;
      return {};
    });
    if (!summed) return fail(summed);
  }
  // With nothing folded, the empty transaction is committed and daily is left untouched.
  if (folded == 0) {
    if (auto done = transaction->commit(); !done) return fail(done);
    return 0;
  }

  // The conflict clause adds these sums onto any totals already stored for the same day and app,
  // so repeated rollups accumulate.
  auto add_statement = connection_->cached(
      "INSERT INTO daily (day, app, duration_s, idle_duration_s) VALUES (?1, ?2, ?3, ?4) "
      "ON CONFLICT(day, app) DO UPDATE SET duration_s = daily.duration_s + excluded.duration_s, "
      "idle_duration_s = daily.idle_duration_s + excluded.idle_duration_s");
  if (!add_statement) return fail(add_statement);
  auto& add = **add_statement;
  for (const auto& [key, totals] : sums) {
    if (auto bound = bind_all(add, key.first, key.second, totals.first, totals.second); !bound) {
      return fail(bound);
    }
    if (auto ran = add.run(); !ran) return fail(ran);
  }

  // Deletes by the same predicate the select used, inside the same transaction.
  const auto removed =
      execute(*connection_, "DELETE FROM spans WHERE start < ?1 AND uploaded = 1", cutoff);
  if (!removed) return fail(removed);
  if (auto done = transaction->commit(); !done) return fail(done);
  return folded;
}

StoreResult<std::vector<DailyTotal>> SqliteSpanStore::daily(std::string_view from,
                                                            std::string_view to) {
  std::lock_guard lock{mutex_};
  // Half-open day range, ordered by day and then app.
  auto query_statement = prepared(*connection_,
                                  "SELECT day, app, duration_s, idle_duration_s FROM daily "
                                  "WHERE day >= ?1 AND day < ?2 ORDER BY day, app",
                                  from, to);
  if (!query_statement) return fail(query_statement);
  auto& query = **query_statement;
  std::vector<DailyTotal> totals;
  const auto walked = for_each_row(query, [&]() -> StoreResult<void> {
    auto day = query.required_text(0);
    auto app = query.required_text(1);
    auto duration = query.required_int(2);
    auto idle = query.required_int(3);
    if (auto read = first_failure(day, app, duration, idle); !read) return read;
    totals.push_back(DailyTotal{std::move(*day), std::move(*app), *duration, *idle});
    return {};
  });
  if (!walked) return fail(walked);
  return totals;
}

// With no stored cursor this returns an empty optional; a non-text value is an error.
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

// Moves the instant back by days times 86400 seconds while keeping its fraction, offset and UTC
// form; for example, 30 days subtracts 2,592,000 seconds. Returns nothing when now does not parse
// or timer::format gives nothing.
std::optional<std::string> cutoff_iso(std::string_view now, std::int64_t days) {
  const auto instant = timer::parse(now);
  if (!instant) return std::nullopt;
  return timer::format(instant->seconds - days * 86400, instant->nanos, instant->offset_s,
                       instant->utc);
}

// Builds a UTC midnight start and the following midnight as end, from the first ten bytes of text
// under the same boundary rule as day_of.
std::pair<std::string, std::string> utc_day_bounds(std::string_view text) {
  const std::string_view day =
      text.size() > 10 && text::is_char_boundary(text, 10) ? text.substr(0, 10) : text;
  std::string start = std::string{day} + "T00:00:00.000Z";
  if (const auto instant = timer::parse(start)) {
    // The last day that can be written ends at its last instant.
    constexpr std::int64_t last_writable_second = 253'402'300'799;
    std::int64_t next = instant->seconds + 86400;
    std::uint32_t nanos = 0;
    // When the next midnight lies past that second, the end becomes that second's final nanosecond
    // instead.
    if (next > last_writable_second) {
      next = last_writable_second;
      nanos = 999'999'999;
    }
    if (auto end = timer::format(next, nanos, 0, true)) return {std::move(start), std::move(*end)};
  }
  // Fallback when the start does not parse or the end cannot be formatted: the end falls on the
  // same day's final millisecond.
  return {std::move(start), std::string{day} + "T23:59:59.999Z"};
}

}  // namespace store
}  // namespace quorvelin
