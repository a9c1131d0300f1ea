/*
 * Thin wrapper over the SQLite C API that turns result codes into StoreError values. Connection
 * owns the database handle and a cache of persistent prepared statements, which it hands out as
 * Lease objects. Statement owns one prepared statement and offers binding, stepping and strictly
 * typed column reads. Transaction ties a deferred transaction to a scope and rolls it back unless
 * commit succeeded. init creates the schema and migrates an older table layout, and row_to_stored
 * decodes a row whose columns are id, app, title, start, end, idle, uploaded in that order.
 */
#include "quorvelin/sqlite.hpp"

#include <sqlite3.h>

#include <climits>

namespace quorvelin::sqlite {
namespace {

// The unique index on start makes start the conflict target for span upserts, so at most one row
// exists per start text. The (uploaded, start) index serves queries that filter on upload state
// and order by start. daily holds one row per (day, app).
constexpr std::string_view schema = R"sql(
CREATE TABLE IF NOT EXISTS spans (
  id INTEGER PRIMARY KEY,
  app TEXT NOT NULL,
  title TEXT NOT NULL,
  start TEXT NOT NULL,
  end TEXT NOT NULL,
  idle INTEGER NOT NULL DEFAULT 0,
  uploaded INTEGER NOT NULL DEFAULT 0
);
CREATE UNIQUE INDEX IF NOT EXISTS spans_start_unique ON spans(start);
CREATE INDEX IF NOT EXISTS spans_uploaded_start ON spans(uploaded, start);
CREATE TABLE IF NOT EXISTS daily (
  day TEXT NOT NULL,
  app TEXT NOT NULL,
  duration_s INTEGER NOT NULL,
  idle_duration_s INTEGER NOT NULL,
  PRIMARY KEY (day, app)
);
CREATE TABLE IF NOT EXISTS meta (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
)sql";

// Reads the connection's most recent error message, so it must be called before another call on
// the same handle overwrites it.
StoreError error_of(sqlite3* db) { return StoreError::database(sqlite3_errmsg(db)); }

// -1 flags text longer than INT_MAX, which the int length parameters of the C API cannot express.
int text_length(std::string_view text) {
  return text.size() > static_cast<std::size_t>(INT_MAX) ? -1 : static_cast<int>(text.size());
}

}  // namespace

void Connection::Closer::operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }

// The Connection is built before rc is checked so that a handle SQLite allocated despite failing
// is still closed by Closer when this returns an error. Extended result codes are switched on only
// after a successful open.
Result<Connection> Connection::open(const std::string& path, int flags) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  Connection connection{raw};
  if (rc != SQLITE_OK) {
    // With no handle there is no connection message, so the result code's generic text is used.
    if (raw == nullptr) return std::unexpected(StoreError::database(sqlite3_errstr(rc)));
    return std::unexpected(error_of(raw));
  }
  sqlite3_extended_result_codes(raw, 1);
  return connection;
}

Result<void> Connection::execute_batch(std::string_view sql) {
  // Copied to gain the terminating NUL that sqlite3_exec needs; sqlite3_exec runs every statement
  // in the text.
  const std::string text{sql};
  if (sqlite3_exec(db_.get(), text.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
    return std::unexpected(error_of(db_.get()));
  }
  return {};
}

// Each call compiles a fresh Statement that the caller owns; it is kept outside the cache.
Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db_.get(), sql.data(), text_length(sql), &stmt, nullptr) != SQLITE_OK) {
    return std::unexpected(error_of(db_.get()));
  }
  return Statement{db_.get(), stmt};
}

// The same SQL text always yields the same cached statement, so a caller must finish with it and
// reset it before the next lease of that text is used. New binds overwrite bindings left from an
// earlier use. A failed preparation is not cached.
Result<Connection::Lease> Connection::cached(std::string_view sql) {
  if (auto found = statements_.find(sql); found != statements_.end()) return Lease{found->second};
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v3(db_.get(), sql.data(), text_length(sql), SQLITE_PREPARE_PERSISTENT, &stmt,
                         nullptr) != SQLITE_OK) {
    return std::unexpected(error_of(db_.get()));
  }
  return Lease{statements_.emplace(sql, Statement{db_.get(), stmt}).first->second};
}

std::string Connection::last_error() const { return sqlite3_errmsg(db_.get()); }

void Statement::Finalizer::operator()(sqlite3_stmt* stmt) const noexcept { sqlite3_finalize(stmt); }

// Uses error_of on the owning connection, reading its latest message.
StoreError Statement::error() const { return error_of(db_); }

Result<void> Statement::bind(int index, std::string_view text) {
  const int length = text_length(text);
  if (length < 0) return std::unexpected(StoreError::database("string or blob too big"));
  // SQLITE_TRANSIENT makes SQLite copy the text, so the view need not outlive this call. Parameter
  // indices start at 1.
  if (sqlite3_bind_text(stmt_.get(), index, text.data(), length, SQLITE_TRANSIENT) != SQLITE_OK) {
    return std::unexpected(error());
  }
  return {};
}

Result<void> Statement::bind(int index, std::int64_t value) {
  if (sqlite3_bind_int64(stmt_.get(), index, value) != SQLITE_OK) return std::unexpected(error());
  return {};
}

// true means a row is ready to read and false that the statement finished. The message is taken
// before sqlite3_reset so it describes the failed step, and the reset leaves the statement ready
// for reuse.
Result<bool> Statement::step() {
  const int rc = sqlite3_step(stmt_.get());
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  auto failure = error();
  sqlite3_reset(stmt_.get());
  return std::unexpected(failure);
}

// Steps through and discards all rows, then resets and clears bindings. After a failure, step has
// already reset the statement but the bindings remain.
Result<void> Statement::run() {
  for (;;) {
    auto row = step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
  }
  reset();
  return {};
}

// Clearing bindings makes any parameter that is not bound again NULL on the next run.
void Statement::reset() noexcept {
  sqlite3_reset(stmt_.get());
  sqlite3_clear_bindings(stmt_.get());
}

int Statement::column_type(int column) const noexcept {
  return sqlite3_column_type(stmt_.get(), column);
}

std::int64_t Statement::column_int(int column) const noexcept {
  return sqlite3_column_int64(stmt_.get(), column);
}

// sqlite3_column_text is called before sqlite3_column_bytes so the byte count describes the text
// form. A NULL column gives an empty string.
std::string Statement::column_text(int column) const {
  const auto* bytes = sqlite3_column_text(stmt_.get(), column);
  const int length = sqlite3_column_bytes(stmt_.get(), column);
  if (bytes == nullptr) return {};
  return std::string{reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length)};
}

// No conversion is done: a REAL, TEXT or NULL value in the column is an error rather than being
// coerced.
Result<std::int64_t> Statement::required_int(int column) const {
  if (column_type(column) != SQLITE_INTEGER) {
    return std::unexpected(StoreError::database("Invalid column type at index " +
                                                std::to_string(column) + ": expected an integer"));
  }
  return column_int(column);
}

Result<std::string> Statement::required_text(int column) const {
  if (column_type(column) != SQLITE_TEXT) {
    return std::unexpected(StoreError::database("Invalid column type at index " +
                                                std::to_string(column) + ": expected text"));
  }
  return column_text(column);
}

// The view points into SQLite's buffer and is valid only until the statement is stepped, reset or
// finalized.
Result<std::string_view> Statement::required_text_view(int column) const {
  if (column_type(column) != SQLITE_TEXT) {
    return std::unexpected(StoreError::database("Invalid column type at index " +
                                                std::to_string(column) + ": expected text"));
  }
  const auto* bytes = sqlite3_column_text(stmt_.get(), column);
  const auto length = static_cast<std::size_t>(sqlite3_column_bytes(stmt_.get(), column));
  if (bytes == nullptr) return std::string_view{};
  return std::string_view{reinterpret_cast<const char*>(bytes), length};
}

// NULL gives an empty optional; any other non-text type is an error.
Result<std::optional<std::string>> Statement::optional_text(int column) const {
  if (column_type(column) == SQLITE_NULL) return std::optional<std::string>{};
  auto text = required_text(column);
  if (!text) return std::unexpected(text.error());
  return std::optional<std::string>{std::move(*text)};
}

// DEFERRED takes no lock until the first read or write inside the transaction.
Result<Transaction> Transaction::begin(Connection& connection) {
  if (auto begun = connection.execute_batch("BEGIN DEFERRED"); !begun) {
    return std::unexpected(begun.error());
  }
  return Transaction{connection};
}

// connection_ is cleared only on success, so after a failed commit the destructor rolls back if
// the transaction is still open.
Result<void> Transaction::commit() {
  auto done = connection_->execute_batch("COMMIT");
  if (done) connection_ = nullptr;
  return done;
}

// The moved-from object gets a null connection, so only one destructor can roll back.
Transaction::Transaction(Transaction&& other) noexcept : connection_(other.connection_) {
  other.connection_ = nullptr;
}

Transaction::~Transaction() {
  // Roll back only while the transaction is still open: a failed COMMIT may
  // already have ended it.
  if (connection_ != nullptr && sqlite3_get_autocommit(connection_->handle()) == 0) {
    sqlite3_exec(connection_->handle(), "ROLLBACK", nullptr, nullptr, nullptr);
  }
}

// The count query returns one row whatever the table holds, so the "no rows" error only guards the
// step. The statement is reset before ALTER and VACUUM run, because VACUUM fails while another
// statement is still active.
Result<void> init(Connection& connection) {
  if (auto created = connection.execute_batch(schema); !created) return created;
  auto count =
      connection.prepare("SELECT count(*) FROM pragma_table_info('spans') WHERE name = 'url'");
  if (!count) return std::unexpected(count.error());
  auto row = count->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(StoreError::database("Query returned no rows"));
  const std::int64_t url_columns = count->column_int(0);
  count->reset();
  if (url_columns >= 1) {
    // An older layout kept a `url` column; drop it for good and compact the file.
    return connection.execute_batch("ALTER TABLE spans DROP COLUMN url; VACUUM;");
  }
  return {};
}

// Column reads are strict, so a NULL or wrongly typed value in any column fails the whole row.
// idle and uploaded count as true for any nonzero integer.
Result<StoredSpan> row_to_stored(const Statement& row) {
  StoredSpan stored;
  auto id = row.required_int(0);
  if (!id) return std::unexpected(id.error());
  stored.id = *id;
  std::string* texts[] = {&stored.span.app, &stored.span.title, &stored.span.start,
                          &stored.span.end};
  for (int i = 0; i < 4; ++i) {
    auto text = row.required_text(i + 1);
    if (!text) return std::unexpected(text.error());
    *texts[i] = std::move(*text);
  }
  auto idle = row.required_int(5);
  if (!idle) return std::unexpected(idle.error());
  auto uploaded = row.required_int(6);
  if (!uploaded) return std::unexpected(uploaded.error());
  stored.span.idle = *idle != 0;
  stored.uploaded = *uploaded != 0;
  return stored;
}

}  // namespace quorvelin::sqlite
