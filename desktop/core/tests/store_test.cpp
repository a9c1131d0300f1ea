#include "quorvelin/store.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "temp_dir.hpp"

namespace quorvelin {
namespace {

using testing::TempDir;

Span span_at(const std::string& start, const std::string& end, const std::string& app = "Editor",
             bool idle = false) {
  return Span{app, "title", start, end, idle};
}

// Runs raw SQL against the file, beside the store, to look at or shape rows.
class RawDb {
 public:
  explicit RawDb(const std::string& path) { sqlite3_open(path.c_str(), &db_); }
  ~RawDb() { sqlite3_close(db_); }
  RawDb(const RawDb&) = delete;
  RawDb& operator=(const RawDb&) = delete;

  void exec(const std::string& sql) {
    char* error = nullptr;
    ASSERT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << error;
  }
  std::int64_t count(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr);
    std::int64_t value = -1;
    if (sqlite3_step(stmt) == SQLITE_ROW) value = sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
    return value;
  }

 private:
  sqlite3* db_ = nullptr;
};

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.file("config/activity.sqlite");
    auto opened = SqliteSpanStore::open(path_);
    ASSERT_TRUE(opened) << opened.error().message();
    store_ = std::move(*opened);
  }

  StoredSpan put(const Span& span) {
    auto stored = store_->put(span);
    EXPECT_TRUE(stored) << stored.error().message();
    return stored.value_or(StoredSpan{});
  }

  TempDir dir_;
  std::string path_;
  std::unique_ptr<SqliteSpanStore> store_;
};

TEST_F(StoreTest, PutReturnsTheRowAsStoredAndCreatesTheDirectory) {
  EXPECT_TRUE(std::filesystem::is_directory(dir_.path() / "config"));
  const Span span = span_at("2024-01-01T10:00:00.000Z", "2024-01-01T10:00:30.000Z");
  const StoredSpan stored = put(span);
  EXPECT_GT(stored.id, 0);
  EXPECT_EQ(stored.span, span);
  EXPECT_FALSE(stored.uploaded);
}

struct RefusedCase {
  const char* start;
  const char* end;
};

class StoreRefuses : public StoreTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(StoreRefuses, SpansThatDoNotMoveForward) {
  const auto result = store_->put(span_at(GetParam().start, GetParam().end));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "span end must be after start");
  RawDb raw{path_};
  EXPECT_EQ(raw.count("SELECT count(*) FROM spans"), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StoreRefuses,
    ::testing::Values(RefusedCase{"2024-01-01T10:00:00.000Z", "2024-01-01T10:00:00.000Z"},
                      RefusedCase{"2024-01-01T10:00:01.000Z", "2024-01-01T10:00:00.000Z"},
                      // The same instant written two ways is not later.
                      RefusedCase{"2024-01-01T10:00:00.5Z", "2024-01-01T10:00:00.500Z"},
                      // Byte order says later; the instants say earlier.
                      RefusedCase{"2024-01-01T10:00:00.55Z", "2024-01-01T10:00:00.5Z"},
                      RefusedCase{"b", "a"}));

TEST_F(StoreTest, EndLaterWithinTheFirstSecondIsAccepted) {
  // Byte by byte ".55Z" < ".5Z"; as instants it is later, so it is stored.
  EXPECT_TRUE(store_->put(span_at("2024-01-01T10:00:00.5Z", "2024-01-01T10:00:00.55Z")));
}

TEST_F(StoreTest, ASecondPutOfTheSameStartReplacesTheRowAndMakesItPending) {
  const StoredSpan first = put(span_at("2024-01-01T10:00:00.000Z", "2024-01-01T10:00:30.000Z"));
  ASSERT_TRUE(store_->mark_uploaded({first}));
  const StoredSpan second =
      put(span_at("2024-01-01T10:00:00.000Z", "2024-01-01T10:01:00.000Z", "Browser", true));
  EXPECT_EQ(second.id, first.id);
  EXPECT_EQ(second.span.app, "Browser");
  EXPECT_EQ(second.span.end, "2024-01-01T10:01:00.000Z");
  EXPECT_TRUE(second.span.idle);
  EXPECT_FALSE(second.uploaded);
  RawDb raw{path_};
  EXPECT_EQ(raw.count("SELECT count(*) FROM spans"), 1);
}

TEST_F(StoreTest, PendingUploadReturnsTheOldestPendingRows) {
  put(span_at("2024-01-01T10:02:00.000Z", "2024-01-01T10:03:00.000Z"));
  const StoredSpan uploaded = put(span_at("2024-01-01T09:00:00.000Z", "2024-01-01T09:01:00.000Z"));
  put(span_at("2024-01-01T10:00:00.000Z", "2024-01-01T10:01:00.000Z"));
  put(span_at("2024-01-01T10:01:00.000Z", "2024-01-01T10:02:00.000Z"));
  ASSERT_TRUE(store_->mark_uploaded({uploaded}));

  const auto pending = store_->pending_upload(2);
  ASSERT_TRUE(pending);
  ASSERT_EQ(pending->size(), 2u);
  EXPECT_EQ((*pending)[0].span.start, "2024-01-01T10:00:00.000Z");
  EXPECT_EQ((*pending)[1].span.start, "2024-01-01T10:01:00.000Z");
}

TEST_F(StoreTest, MarkUploadedSkipsRowsThatChangedInFlightAndKeepsTheCursor) {
  const StoredSpan a = put(span_at("2024-01-01T10:00:00.000Z", "2024-01-01T10:01:00.000Z"));
  const StoredSpan b = put(span_at("2024-01-01T10:01:00.000Z", "2024-01-01T10:01:30.000Z"));
  // While the upload is in flight, the open span grows.
  put(span_at("2024-01-01T10:01:00.000Z", "2024-01-01T10:02:00.000Z"));
  ASSERT_TRUE(store_->mark_uploaded({a, b}));

  const auto pending = store_->pending_upload(10);
  ASSERT_TRUE(pending);
  ASSERT_EQ(pending->size(), 1u);
  EXPECT_EQ((*pending)[0].span.end, "2024-01-01T10:02:00.000Z");
  EXPECT_EQ(store_->upload_cursor().value(),
            std::optional<std::string>{"2024-01-01T10:00:00.000Z"});

  // A row that no longer exists is passed over without an error.
  StoredSpan gone = a;
  gone.id = 999;
  EXPECT_TRUE(store_->mark_uploaded({gone}));
}

TEST_F(StoreTest, CursorIsAbsentUntilSomethingIsUploaded) {
  EXPECT_EQ(store_->upload_cursor().value(), std::optional<std::string>{});
  ASSERT_TRUE(store_->mark_uploaded({}));
  const StoredSpan a = put(span_at("2024-01-01T10:00:00.000Z", "2024-01-01T10:01:00.000Z"));
  put(span_at("2024-01-01T10:00:00.000Z", "2024-01-01T10:02:00.000Z"));
  ASSERT_TRUE(store_->mark_uploaded({a}));  // stale: nothing is uploaded
  EXPECT_EQ(store_->upload_cursor().value(), std::optional<std::string>{});
}

TEST_F(StoreTest, MarkUploadedIsAllOrNothing) {
  const StoredSpan a = put(span_at("2024-01-01T10:00:00.000Z", "2024-01-01T10:01:00.000Z"));
  RawDb raw{path_};
  // Make the cursor write fail inside the transaction.
  raw.exec(
      "CREATE TRIGGER no_cursor BEFORE INSERT ON meta BEGIN SELECT RAISE(ABORT, 'disk says no'); "
      "END");
  const auto result = store_->mark_uploaded({a});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "disk says no");
  EXPECT_EQ(raw.count("SELECT count(*) FROM spans WHERE uploaded = 1"), 0);
}

TEST_F(StoreTest, ListRangeIsHalfOpenAndOrderedByStart) {
  put(span_at("2024-01-02T00:00:00.000Z", "2024-01-02T00:01:00.000Z"));
  put(span_at("2024-01-01T12:00:00.000Z", "2024-01-01T12:01:00.000Z"));
  put(span_at("2024-01-01T00:00:00.000Z", "2024-01-01T00:01:00.000Z"));
  put(span_at("2023-12-31T23:59:59.999Z", "2024-01-01T00:00:30.000Z"));
  const auto day = store_->list_range("2024-01-01T00:00:00.000Z", "2024-01-02T00:00:00.000Z");
  ASSERT_TRUE(day);
  ASSERT_EQ(day->size(), 2u);
  EXPECT_EQ((*day)[0].span.start, "2024-01-01T00:00:00.000Z");
  EXPECT_EQ((*day)[1].span.start, "2024-01-01T12:00:00.000Z");
}

TEST_F(StoreTest, RollupCutoffIsStrict) {
  const StoredSpan s = put(span_at("2024-01-01T00:00:00.000Z", "2024-01-01T00:10:00.000Z"));
  ASSERT_TRUE(store_->mark_uploaded({s}));
  EXPECT_EQ(*store_->rollup("2024-06-29T00:00:00.000Z"), 0u);
  EXPECT_EQ(*store_->rollup("2024-06-29T00:00:00.001Z"), 1u);
  EXPECT_EQ(store_->list_range("2000-01-01", "3000-01-01")->size(), 0u);
}

TEST_F(StoreTest, RollupSumsPerDayAndAppAndKeepsPendingRows) {
  std::vector<StoredSpan> uploaded{
      put(span_at("2024-01-01T09:00:00.000Z", "2024-01-01T09:00:01.999Z", "Editor")),
      put(span_at("2024-01-01T10:00:00.000Z", "2024-01-01T10:01:00.000Z", "Editor", true)),
      put(span_at("2024-01-01T11:00:00.000Z", "2024-01-01T11:00:10.000Z", "Browser")),
  };
  ASSERT_TRUE(store_->mark_uploaded(uploaded));
  put(span_at("2024-01-01T12:00:00.000Z", "2024-01-01T12:00:10.000Z", "Pending"));

  EXPECT_EQ(*store_->rollup("2024-12-01T00:00:00.000Z"), 3u);
  const auto totals = store_->daily("2024-01-01", "2024-01-02");
  ASSERT_TRUE(totals);
  EXPECT_EQ(*totals, (std::vector<DailyTotal>{{"2024-01-01", "Browser", 10, 0},
                                              {"2024-01-01", "Editor", 61, 60}}));
  // Pending rows are never folded, however old.
  EXPECT_EQ(store_->pending_upload(10)->size(), 1u);

  // A later roll-up adds to the same row.
  const StoredSpan late = put(span_at("2024-01-01T13:00:00.000Z", "2024-01-01T13:00:05.000Z"));
  ASSERT_TRUE(store_->mark_uploaded({late}));
  EXPECT_EQ(*store_->rollup("2024-12-01T00:00:00.000Z"), 1u);
  EXPECT_EQ(store_->daily("2024-01-01", "2024-01-02")->at(1).duration_s, 66);
}

TEST_F(StoreTest, RollupCountsUnparsableEndsAsZeroAndStillDeletesThem) {
  RawDb raw{path_};
  raw.exec(
      "INSERT INTO spans (app, title, start, end, idle, uploaded) VALUES "
      "('Editor', '', '2024-01-01T00:00:00.000Z', 'later', 0, 1)");
  EXPECT_EQ(*store_->rollup("2024-12-01T00:00:00.000Z"), 1u);
  EXPECT_EQ(*store_->daily("0", "9"), (std::vector<DailyTotal>{{"2024-01-01", "Editor", 0, 0}}));
  EXPECT_EQ(raw.count("SELECT count(*) FROM spans"), 0);
}

TEST_F(StoreTest, RollupWithAnUnparsableNowUsesTheTextAsCutoff) {
  const StoredSpan s = put(span_at("2024-01-01T00:00:00.000Z", "2024-01-01T00:10:00.000Z"));
  ASSERT_TRUE(store_->mark_uploaded({s}));
  EXPECT_EQ(*store_->rollup("2024-01-01T00:00:00.000Y"), 0u);  // equal prefix, shorter sorts first
  EXPECT_EQ(*store_->rollup("2024-02"), 1u);
}

TEST_F(StoreTest, RollupFailureLeavesSpansAndTotalsAsTheyWere) {
  const StoredSpan s = put(span_at("2024-01-01T00:00:00.000Z", "2024-01-01T00:10:00.000Z"));
  ASSERT_TRUE(store_->mark_uploaded({s}));
  RawDb raw{path_};
  raw.exec("CREATE TRIGGER keep BEFORE DELETE ON spans BEGIN SELECT RAISE(ABORT, 'kept'); END");
  const auto result = store_->rollup("2024-12-01T00:00:00.000Z");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "kept");
  EXPECT_EQ(raw.count("SELECT count(*) FROM daily"), 0);
  EXPECT_EQ(raw.count("SELECT count(*) FROM spans"), 1);
}

TEST_F(StoreTest, ReopeningKeepsEverySpan) {
  put(span_at("2024-01-01T00:00:00.000Z", "2024-01-01T00:10:00.000Z"));
  store_.reset();
  auto reopened = SqliteSpanStore::open(path_);
  ASSERT_TRUE(reopened);
  EXPECT_EQ((*reopened)->pending_upload(10)->size(), 1u);
}

TEST(StoreMigration, DropsTheOldUrlColumnAndKeepsEveryRow) {
  TempDir dir;
  const std::string path = dir.file("activity.sqlite");
  {
    RawDb raw{path};
    raw.exec(
        "CREATE TABLE spans (id INTEGER PRIMARY KEY, app TEXT NOT NULL, title TEXT NOT NULL, "
        "start TEXT NOT NULL, end TEXT NOT NULL, idle INTEGER NOT NULL DEFAULT 0, "
        "uploaded INTEGER NOT NULL DEFAULT 0, url TEXT);"
        "INSERT INTO spans (app, title, start, end, url) VALUES "
        "('Browser', 'Docs', '2024-01-01T00:00:00.000Z', '2024-01-01T00:01:00.000Z', 'https://x'),"
        "('Editor', 'a.txt', '2024-01-01T00:01:00.000Z', '2024-01-01T00:02:00.000Z', NULL);");
  }
  auto store = SqliteSpanStore::open(path);
  ASSERT_TRUE(store) << store.error().message();
  RawDb raw{path};
  EXPECT_EQ(raw.count("SELECT count(*) FROM pragma_table_info('spans') WHERE name = 'url'"), 0);
  const auto rows = (*store)->pending_upload(10);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].span.title, "Docs");
}

TEST(StoreOpen, BadLocationsGiveClearErrors) {
  TempDir dir;
  // A directory where the database file should be.
  std::filesystem::create_directory(dir.path() / "folder.sqlite");
  auto on_directory = SqliteSpanStore::open(dir.file("folder.sqlite"));
  ASSERT_FALSE(on_directory);
  EXPECT_EQ(on_directory.error().message(), "unable to open database file");

  // A file that is not a database: refused, and left as it was.
  const std::string junk = dir.file("junk.sqlite");
  std::ofstream{junk} << std::string(4096, 'x');
  auto on_junk = SqliteSpanStore::open(junk);
  ASSERT_FALSE(on_junk);
  EXPECT_EQ(on_junk.error().message(), "file is not a database");
  EXPECT_EQ(std::filesystem::file_size(junk), 4096u);

  // A parent that cannot be created.
  std::ofstream{dir.file("plain")} << "x";
  auto under_file = SqliteSpanStore::open(dir.file("plain/activity.sqlite"));
  ASSERT_FALSE(under_file);
  EXPECT_FALSE(under_file.error().message().empty());

  auto with_nul = SqliteSpanStore::open(std::string{"a\0b", 3});
  ASSERT_FALSE(with_nul);
}

TEST(StoreOpen, ReadOnlyDirectoryIsRefused) {
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores directory permissions";
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "locked");
  ::chmod((dir.path() / "locked").c_str(), 0500);
  auto store = SqliteSpanStore::open(dir.file("locked/activity.sqlite"));
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().message(), "unable to open database file");
}

}  // namespace
}  // namespace quorvelin
