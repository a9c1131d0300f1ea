#pragma once
// A thin RAII wrapper over SQLite: connection, prepared statement and
// transaction guard. Every failure carries SQLite's own message.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "quorvelin/span.hpp"
#include "quorvelin/store.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace quorvelin::sqlite {

template <typename T>
using Result = std::expected<T, StoreError>;

class Connection;

class Statement {
 public:
  Result<void> bind(int index, std::string_view text);
  Result<void> bind(int index, std::int64_t value);
  // Steps once: true when a row is ready, false when done.
  Result<bool> step();
  // Steps to completion, ignoring any rows, then resets for the next use.
  Result<void> run();
  void reset() noexcept;

  [[nodiscard]] int column_type(int column) const noexcept;
  [[nodiscard]] std::int64_t column_int(int column) const noexcept;
  [[nodiscard]] std::string column_text(int column) const;
  // Reads a column that must be of one type; NULL or another type is an error.
  Result<std::int64_t> required_int(int column) const;
  Result<std::string> required_text(int column) const;
  // As required_text, without a copy: valid until the next step or reset.
  Result<std::string_view> required_text_view(int column) const;
  Result<std::optional<std::string>> optional_text(int column) const;

 private:
  friend class Connection;
  struct Finalizer {
    void operator()(sqlite3_stmt* stmt) const noexcept;
  };
  Statement(sqlite3* db, sqlite3_stmt* stmt) noexcept : db_(db), stmt_(stmt) {}
  [[nodiscard]] StoreError error() const;
  sqlite3* db_;
  std::unique_ptr<sqlite3_stmt, Finalizer> stmt_;
};

class Connection {
 public:
  // Opens with the given sqlite3_open_v2 flags, extended result codes on.
  static Result<Connection> open(const std::string& path, int flags);

  Result<void> execute_batch(std::string_view sql);
  Result<Statement> prepare(std::string_view sql);
  // A statement prepared once per connection and lent until the lease ends,
  // when it is reset so no read stays open. The SQL text must outlive the
  // connection (a literal).
  class Lease;
  Result<Lease> cached(std::string_view sql);
  [[nodiscard]] std::string last_error() const;
  [[nodiscard]] sqlite3* handle() const noexcept { return db_.get(); }

 private:
  struct Closer {
    void operator()(sqlite3* db) const noexcept;
  };
  explicit Connection(sqlite3* db) noexcept : db_(db) {}
  std::unique_ptr<sqlite3, Closer> db_;
  // Declared after the handle so the statements are finalized before it closes.
  std::unordered_map<std::string_view, Statement> statements_;
};

class Connection::Lease {
 public:
  explicit Lease(Statement& statement) noexcept : statement_(&statement) {}
  Lease(Lease&& other) noexcept : statement_(std::exchange(other.statement_, nullptr)) {}
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  Lease& operator=(Lease&&) = delete;
  ~Lease() {
    if (statement_ != nullptr) statement_->reset();
  }
  Statement& operator*() const noexcept { return *statement_; }

 private:
  Statement* statement_;
};

// Begins a deferred transaction; rolls it back on destruction unless committed.
class Transaction {
 public:
  static Result<Transaction> begin(Connection& connection);
  Result<void> commit();
  ~Transaction();
  Transaction(Transaction&& other) noexcept;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  Transaction& operator=(Transaction&&) = delete;

 private:
  explicit Transaction(Connection& connection) noexcept : connection_(&connection) {}
  Connection* connection_;
};

// Creates the schema and migrates older layouts.
Result<void> init(Connection& connection);

// Reads a row of the seven `spans` columns: id, app, title, start, end, idle, uploaded.
Result<StoredSpan> row_to_stored(const Statement& row);

}  // namespace quorvelin::sqlite
