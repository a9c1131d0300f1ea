#pragma once
// A span database as SQLite itself reads it, beside the store: the rows of
// `spans` and the file's integrity check. Opened read-only, so a test can
// look while the program still writes.

#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

namespace quorvelin::testing {

struct Row {
  std::string app, title, start, end;
  bool idle = false;
  bool uploaded = false;
  bool operator==(const Row&) const = default;
};

// The rows of `spans` by start; none when the file cannot be read.
inline std::vector<Row> read_spans(const std::filesystem::path& db) {
  std::vector<Row> rows;
  sqlite3* handle = nullptr;
  if (sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(handle,
                       "SELECT app, title, start, \"end\", idle, uploaded FROM spans ORDER BY start",
                       -1, &statement, nullptr);
    while (statement != nullptr && sqlite3_step(statement) == SQLITE_ROW) {
      auto text = [statement](int column) {
        const auto* value = sqlite3_column_text(statement, column);
        return value == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(value));
      };
      rows.push_back(Row{text(0), text(1), text(2), text(3), sqlite3_column_int(statement, 4) != 0,
                         sqlite3_column_int(statement, 5) != 0});
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(handle);
  return rows;
}

// What PRAGMA integrity_check says ("ok" for a sound file), or "cannot open".
inline std::string integrity_check(const std::filesystem::path& db) {
  std::string result = "cannot open";
  sqlite3* handle = nullptr;
  if (sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(handle, "PRAGMA integrity_check", -1, &statement, nullptr) == SQLITE_OK) {
      result.clear();
      while (sqlite3_step(statement) == SQLITE_ROW) {
        if (!result.empty()) result += '\n';
        result += reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
      }
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(handle);
  return result;
}

}  // namespace quorvelin::testing
