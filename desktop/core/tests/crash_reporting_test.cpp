/*
 * Tests crash reporting end to end. database_from() reads the database name from an environment
 * value, and upload_url() builds the post address. start() validates the name, creates the report
 * directory and installs signal handlers, and only one Client may be alive at a time. A crash in a
 * child process leaves a report file, and upload_pending() later sends it as a multipart form to a
 * local HTTP server and deletes it. Child processes carry a token in memory and in the
 * environment, and the checks confirm that neither reaches the report or the upload.
 */
#include "quorvelin/crash_reporting.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "quorvelin/crash_test.hpp"
#include "stand_in_server.hpp"
#include "temp_dir.hpp"
#include "test_tools.hpp"

namespace quorvelin {
namespace {

using namespace std::chrono_literals;
using testing::ChildEnd;
using testing::StandInServer;
using testing::TempDir;

bool contains(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

// Lists dir's entries sorted by path. Because the error_code overload is used, a missing or
// unreadable directory yields an empty list instead of throwing.
std::vector<std::filesystem::path> files_in(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> files;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ignored)) {
    files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Options whose reports go into a reports subfolder of the given temporary directory. start()
// creates that folder only when reporting turns on.
crash_reporting::Options options_in(const TempDir& dir, std::string database = "quorvelin") {
  crash_reporting::Options options;
  options.database = std::move(database);
  options.reports_dir = dir.path() / "reports";
  return options;
}

TEST(CrashReportingDatabase, FollowsTheEnvironmentVariable) {
  struct Case {
    const char* value;
    std::optional<std::string> database;
  };
  // An unset variable falls back to the default name, and a set but blank value (including
  // non-ASCII white space) turns reporting off. Surrounding white space is trimmed, and bytes that
  // are not valid UTF-8 count as unset.
  const Case cases[] = {
      {nullptr, "quorvelin"},
      {"", std::nullopt},
      {"  ", std::nullopt},
      {"\t\n\xC2\xA0", std::nullopt},  // no-break space is white space too
      {" team-db ", "team-db"},
      {"team-db", "team-db"},
      {"\xFF\xFE", "quorvelin"},  // not UTF-8: as if unset
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value == nullptr ? "unset" : c.value);
    EXPECT_EQ(crash_reporting::database_from(c.value), c.database);
  }
}

TEST(CrashReportingDatabase, NamesTheUploadAddress) {
  crash_reporting::Options options;
  options.database = "team-db";
  // The database name becomes a host under the service's domain. A set service_url replaces that
  // origin, and its trailing slash does not double the slash before the path.
  EXPECT_EQ(crash_reporting::upload_url(options),
            "https://team-db.bugsplat.com/post/bp/crash/postBP.php");
  options.service_url = "http://127.0.0.1:9/";
  EXPECT_EQ(crash_reporting::upload_url(options), "http://127.0.0.1:9/post/bp/crash/postBP.php");
}

TEST(CrashReportingStart, BlankIsSilentlyOffAndARefusalIsOneLine) {
  TempDir dir;
  ::testing::internal::CaptureStderr();
  // A blank name gives no client, prints nothing and creates no report directory.
  EXPECT_EQ(crash_reporting::start("   ", options_in(dir)), nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "reports"));

  // A name with a space, with path or fragment characters, or with a leading dash is refused with
  // exactly one standard error line quoting the value.
  for (const char* name : {"team db", "evil.example/x#", "-x"}) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(crash_reporting::start(name, options_in(dir)), nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              fmt::format("quorvelin: crash reporting is off: \"{}\" is not a BugSplat database "
                          "name\n",
                          name));
  }

  // A report directory that cannot be made.
  testing::write_file(dir.path() / "file", "");
  auto options = options_in(dir);
  // A regular file in the path makes the report directory impossible to create. start(nullptr)
  // then uses the default name and still gives no client, printing a line that begins with the
  // failing path.
  options.reports_dir = dir.path() / "file" / "reports";
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(crash_reporting::start(nullptr, options), nullptr);
  EXPECT_TRUE(::testing::internal::GetCapturedStderr().starts_with(
      "quorvelin: crash reporting is off: cannot create " + options.reports_dir.string()));
}

TEST(CrashReportingStart, OneClientRunsAtATimeAndItsEndPutsTheHandlersBack) {
  TempDir dir;
  // Saves the SIGSEGV disposition before start, so the test can tell that the client installed its
  // own handler and that destroying the client restores this one.
  struct sigaction before {};
  ::sigaction(SIGSEGV, nullptr, &before);

  // The spaces are trimmed. Application and version come from defaults, since options_in sets
  // neither.
  auto client = crash_reporting::start(" team-db ", options_in(dir));
  ASSERT_NE(client, nullptr);
  EXPECT_TRUE(client->running());
  EXPECT_EQ(client->options().database, "team-db");
  EXPECT_EQ(client->options().application, "Quorvelin");
  EXPECT_EQ(client->options().version, build::version);
  struct sigaction during {};
  ::sigaction(SIGSEGV, nullptr, &during);
  EXPECT_NE(during.sa_sigaction, before.sa_sigaction);

  // A second Client::start while one client is alive fails with an error value.
  const auto second = crash_reporting::Client::start(options_in(dir));
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().message(), "the crash-report client is already running");

  // Destroying the client restores the earlier SIGSEGV handler and frees the single slot, so a new
  // start succeeds.
  client.reset();
  struct sigaction after {};
  ::sigaction(SIGSEGV, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
  EXPECT_TRUE(crash_reporting::Client::start(options_in(dir)).has_value());
}

class CrashReportUpload : public ::testing::Test {
 protected:
  void SetUp() override {
    // These tests need the local HTTP server binary; without it they are skipped rather than
    // failing.
    if (!StandInServer::available()) GTEST_SKIP() << "the stand-in server is not built";
  }

  // Crashes a child that runs the client, with a token in its memory and
  // environment; returns how it ended.
  ChildEnd crash_child(bool panic) {
    // The child puts the token in its environment and in a volatile pointer so that it stays in
    // memory. It returns 20 only if start fails; otherwise the crash helpers end it by a signal.
    return testing::run_in_child([&] {
      ::setenv("QUORVELIN_TEST_TOKEN", secret, 1);
      volatile const char* in_memory = secret;
      (void)in_memory;
      auto client = crash_reporting::start(nullptr, options_in(dir_));
      if (!client) return 20;
      SystemClock clock;
      // With panic set, run_panic ends the process, so run_native is reached only when panic is
      // false.
      if (panic) crash_test::run_panic(client.get(), log_dir(), clock);
      crash_test::run_native(client.get(), log_dir(), clock);
    });
  }

  // Crash-test log lines go to a logs subfolder of the same temporary directory.
  std::optional<std::filesystem::path> log_dir() const { return dir_.path() / "logs"; }

  static constexpr const char* secret = "qv_at_5ecr3t-t0ken-never-reported";
  TempDir dir_;
};

TEST_F(CrashReportUpload, ANativeCrashLeavesATaggedReportThatTheNextStartSends) {
  const ChildEnd end = crash_child(false);
  ASSERT_FALSE(end.exited) << end.err;
  // The child must die by SIGSEGV rather than exit, with exactly its one log line on standard
  // error.
  EXPECT_EQ(end.signal, SIGSEGV);
  EXPECT_EQ(end.err, "quorvelin: crash test: native: crashing now\n");

  const auto reports = files_in(dir_.path() / "reports");
  ASSERT_EQ(reports.size(), 1u);
  // Report file names end in the signal number (11 for SIGSEGV) before the .report suffix.
  EXPECT_TRUE(reports[0].filename().string().ends_with("-11.report")) << reports[0];
  const std::string report = testing::read_file(reports[0]);
  // The first line is "meta " followed by JSON, so the five-character prefix is skipped and the
  // JSON runs up to the first line feed.
  const auto meta = nlohmann::json::parse(report.substr(5, report.find('\n') - 5));
  EXPECT_EQ(meta, (nlohmann::json{{"database", "quorvelin"},
                                  {"application", "Quorvelin"},
                                  {"version", build::version},
                                  {"attributes", {{"quorvelin.crash_test", "native"}}},
                                  {"description", "Quorvelin crash test: native"},
                                  {"key", "crash-test"}}));
  // The body holds the signal, stack frames and the process memory map, which names the test
  // executable, but never the token.
  EXPECT_TRUE(contains(report, "\nsignal 11\n"));
  EXPECT_TRUE(contains(report, "\nframe 0x"));
  EXPECT_TRUE(contains(report, "\nmaps\n"));
  EXPECT_TRUE(contains(report, "core_tests"));  // the map names the executable
  EXPECT_FALSE(contains(report, secret));
  // Reports can be read and written by their owner only.
  EXPECT_EQ(std::filesystem::status(reports[0]).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  StandInServer server;
  BlockingHttp http(10s);
  auto options = options_in(dir_);
  // With service_url pointing at the local server, upload_pending returns the number of reports
  // sent, prints nothing on success and deletes each file it sent.
  options.service_url = server.origin();
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(crash_reporting::upload_pending(http, options), 1u);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(files_in(dir_.path() / "reports").empty());

  // The server's test endpoint lists what it received, with each upload's content type and raw
  // body.
  const auto listed =
      http.request("GET", server.origin() + "/__test/crash-reports", {}, std::nullopt);
  const auto uploads = nlohmann::json::parse(listed->body)["reports"];
  ASSERT_EQ(uploads.size(), 1u);
  const std::string content_type = uploads[0]["contentType"];
  EXPECT_TRUE(content_type.starts_with("multipart/form-data; boundary=")) << content_type;
  const std::string body = uploads[0]["body"];
  // Matches a whole multipart field: the header line, the blank line, the value and the closing
  // CRLF. A value that is only a prefix of the real one therefore does not match.
  const auto field = [&](const std::string& name, const std::string& value) {
    return contains(
        body, "Content-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n");
  };
  EXPECT_TRUE(field("database", "quorvelin")) << body.substr(0, 800);
  EXPECT_TRUE(field("appName", "Quorvelin"));
  EXPECT_TRUE(field("appVersion", std::string(build::version)));
  EXPECT_TRUE(field("description", "Quorvelin crash test: native"));
  EXPECT_TRUE(field("appKey", "crash-test"));
  EXPECT_TRUE(field("attributes", R"({"quorvelin.crash_test":"native"})"));
  EXPECT_TRUE(contains(body, "\nsignal 11\n"));
  // The body must end with the closing delimiter: two dashes, the boundary taken from after "=" in
  // the content type, two more dashes, then CRLF.
  EXPECT_TRUE(body.ends_with("--" + content_type.substr(content_type.find('=') + 1) + "--\r\n"));
  EXPECT_FALSE(contains(body, secret));
}

TEST_F(CrashReportUpload, APanicIsReportedWithItsMessage) {
  const ChildEnd end = crash_child(true);
  ASSERT_FALSE(end.exited) << end.err;
  // A panic ends the child by SIGABRT. Its message appears both on standard error and under the
  // "panic" key in the report metadata.
  EXPECT_EQ(end.signal, SIGABRT);
  EXPECT_TRUE(end.err.starts_with("quorvelin: crash test: panic: panicking now\n")) << end.err;
  EXPECT_TRUE(contains(end.err, crash_test::panic_message)) << end.err;

  const auto reports = files_in(dir_.path() / "reports");
  ASSERT_EQ(reports.size(), 1u);
  const std::string report = testing::read_file(reports[0]);
  const auto meta = nlohmann::json::parse(report.substr(5, report.find('\n') - 5));
  EXPECT_EQ(meta["panic"], crash_test::panic_message);
  EXPECT_EQ(meta["description"], "Quorvelin crash test: panic");
  EXPECT_TRUE(contains(report, "\nsignal 6\n"));
}

TEST_F(CrashReportUpload, AFailedUploadKeepsTheReportForTheNextStart) {
  const auto reports = dir_.path() / "reports";
  std::filesystem::create_directories(reports);
  // One finished report and one with a .tmp suffix; upload_pending must leave the second alone.
  testing::write_file(reports / "crash-1-1-11.report", "meta {}\nsignal 11\n");
  testing::write_file(reports / "crash-1-2-11.report.tmp", "half written");

  StandInServer server;
  BlockingHttp http(5s);
  auto options = options_in(dir_);
  struct Case {
    std::string service_url;
    std::string line_start;
  };
  // A wrong path gets an HTTP 404, and a closed port gets a connection failure. Each case prints
  // one line, returns 0 and leaves both files in place.
  const Case cases[] = {
      {server.origin() + "/elsewhere",
       "quorvelin: crash report upload failed: the service answered 404\n"},
      {"http://127.0.0.1:1", "quorvelin: crash report upload failed: http://127.0.0.1:1/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.service_url);
    options.service_url = c.service_url;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(crash_reporting::upload_pending(http, options), 0u);
    EXPECT_TRUE(::testing::internal::GetCapturedStderr().starts_with(c.line_start));
    EXPECT_EQ(files_in(reports).size(), 2u);
  }
  // A report still being written is never sent.
  options.service_url = server.origin();
  // Once the upload works, only the finished report is sent and removed.
  EXPECT_EQ(crash_reporting::upload_pending(http, options), 1u);
  EXPECT_EQ(files_in(reports),
            std::vector<std::filesystem::path>{reports / "crash-1-2-11.report.tmp"});
}

}  // namespace
}  // namespace quorvelin
