/*
 * Tests how the shell sets up crash reporting from a configuration string. A blank value turns it
 * off silently, an invalid value turns it off with one stderr line, and a trimmed database name
 * starts it. RecordingHttp replaces the reporter's HTTP client after start so the posted reports
 * can be inspected. The fixture's FakeApp carries the configured ACL tables so report_error passes
 * the permission check. While reporting runs, add_page_reporter adds the page script and
 * register_with serves report_error; while it is off, neither happens.
 */
#include "crash_reporting_shell.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "app_config.hpp"
#include "framework/bridge.hpp"
#include "framework/fake_app.hpp"
#include "quorvelin/crash_test.hpp"
#include "temp_dir.hpp"

namespace quorvelin {
namespace {

using framework::fake::FakeApp;

// Takes every POST and answers with a set status.
class RecordingHttp final : public Http {
 public:
  // Records the method with the URL and the body under the mutex, then answers with the current
  // status and an empty JSON object.
  HttpResult<HttpResponse> request(std::string_view method, std::string_view url,
                                   std::span<const HttpHeader>,
                                   std::optional<std::string_view> body) override {
    std::lock_guard lock(mutex);
    posts.push_back({std::string(method) + " " + std::string(url), std::string(body.value_or(""))});
    return HttpResponse{status, "{}"};
  }
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> posts;
  // Tests set this to a failing status to make the reporter see a refusal.
  std::uint16_t status = 200;
};

// A context with the app's ACL tables, so the page is permitted to call report_error.
framework::Context permitted_context() {
  framework::Context context;
  context.acl = std::make_shared<const framework::AclTables>(app_config::acl_tables());
  return context;
}

// A page error payload: name, message and stack, plus attributes that the posted body is later
// checked to contain.
const nlohmann::ordered_json page_error = {
    {"error",
     {{"name", "Error"},
      {"message", "Quorvelin crash test: JavaScript error from the tray menu"},
      {"stack", "Error: Quorvelin crash test\n    at <anonymous>:1:7"}}},
    {"attributes", {{"quorvelin.crash_test", "javascript"}, {"route", "/app/"}}}};

class CrashReportingShell : public ::testing::Test {
 protected:
  // Points the reports directory into the temp dir and sets a local service URL. It swaps in the
  // recording client only after start returns, so every post goes to http_.
  std::shared_ptr<crash_reporting_shell::CrashReporting> start(const char* variable) {
    crash_reporting::Options options;
    options.reports_dir = dir_.path() / "reports";
    options.service_url = "http://127.0.0.1:9/";
    auto reporting = crash_reporting_shell::start(variable, std::move(options));
    reporting->http = http_;
    return reporting;
  }

  testing::TempDir dir_;
  FakeApp app_{permitted_context(), dir_.path()};
  std::shared_ptr<RecordingHttp> http_ = std::make_shared<RecordingHttp>();
};

// A blank variable prints nothing and starts nothing. The state is still registered but
// report_error is not, so the framework answers not found and nothing is posted.
TEST_F(CrashReportingShell, OffLeavesOutThePageReporterAndItsCommand) {
  ::testing::internal::CaptureStderr();
  auto reporting = start("  ");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(reporting->running());
  framework::Context context;
  crash_reporting_shell::add_page_reporter(context, *reporting);
  EXPECT_TRUE(context.page_scripts.empty());

  crash_reporting_shell::register_with(app_, reporting);
  EXPECT_EQ(app_.try_state<crash_reporting_shell::CrashReporting>(), reporting);
  const auto answer =
      app_.invoke(std::string(crash_reporting_shell::report_error_command), page_error);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Command report_error not found");
  EXPECT_TRUE(http_->posts.empty());
}

// A value that is not a valid database name is refused with a single stderr line, and reporting
// stays off.
TEST_F(CrashReportingShell, AClientThatWillNotStartSaysSoOnce) {
  ::testing::internal::CaptureStderr();
  auto reporting = start("not a host name");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "quorvelin: crash reporting is off: \"not a host name\" is not a BugSplat database "
            "name\n");
  EXPECT_FALSE(reporting->running());
}

// Surrounding spaces are trimmed from the database name. After crash_test::mark, a page error is
// posted once to the crash endpoint as multipart fields that carry the database, app, crash-test
// description, attributes and message.
TEST_F(CrashReportingShell, WhileTheClientRunsThePageReportsItsErrorsTaggedForTheTest) {
  auto reporting = start(" team-db ");
  ASSERT_TRUE(reporting->running());
  EXPECT_EQ(reporting->options.database, "team-db");
  framework::Context context;
  crash_reporting_shell::add_page_reporter(context, *reporting);
  EXPECT_EQ(context.page_scripts,
            std::vector<std::string>{framework::bridge::crash_report_script()});

  crash_reporting_shell::register_with(app_, reporting);
  SystemClock clock;
  crash_test::mark(reporting->reporter(), std::nullopt, "javascript", clock);
  const auto answer =
      app_.invoke(std::string(crash_reporting_shell::report_error_command), page_error);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, nullptr);
  ASSERT_EQ(http_->posts.size(), 1u);
  EXPECT_EQ(http_->posts[0].first, "POST http://127.0.0.1:9/post/bp/crash/postBP.php");
  const std::string& body = http_->posts[0].second;
  for (const std::string part :
       {"name=\"database\"\r\n\r\nteam-db\r\n", "name=\"appName\"\r\n\r\nQuorvelin\r\n",
        "name=\"description\"\r\n\r\nQuorvelin crash test: javascript\r\n",
        "name=\"appKey\"\r\n\r\ncrash-test\r\n", "\"quorvelin.crash_test\":\"javascript\"",
        "\"route\":\"/app/\"",
        "message Quorvelin crash test: JavaScript error from the tray menu"}) {
    EXPECT_NE(body.find(part), std::string::npos) << part;
  }

  // A 503 answer turns into the command's error text, but the post is still counted.
  http_->status = 503;
  const auto refused =
      app_.invoke(std::string(crash_reporting_shell::report_error_command), page_error);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the service answered 503");

  // A payload whose error is not an object fails without posting, so the count stays at two.
  const auto malformed =
      app_.invoke(std::string(crash_reporting_shell::report_error_command), {{"error", 5}});
  EXPECT_FALSE(malformed);
  EXPECT_EQ(http_->posts.size(), 2u);
}

}  // namespace
}  // namespace quorvelin
