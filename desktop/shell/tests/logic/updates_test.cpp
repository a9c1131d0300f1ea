#include "updates.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <thread>

#include "framework/fake_app.hpp"
#include "temp_dir.hpp"
#include "test_tools.hpp"

namespace quorvelin {
namespace {

using framework::fake::FakeApp;
using namespace std::chrono_literals;

// Answers update checks from a script and serves one package.
class ScriptedHttp final : public Http {
 public:
  HttpResult<HttpResponse> request(std::string_view, std::string_view url,
                                   std::span<const HttpHeader>,
                                   std::optional<std::string_view>) override {
    std::lock_guard lock(mutex);
    urls.emplace_back(url);
    if (answers.empty()) return HttpResponse{204, ""};
    auto answer = answers.front();
    if (answers.size() > 1) answers.pop_front();
    return answer;
  }
  HttpResult<HttpBytes> download(std::string_view url, std::span<const HttpHeader>,
                                 std::size_t) override {
    std::lock_guard lock(mutex);
    urls.emplace_back(url);
    return HttpBytes{200, std::vector<std::uint8_t>(package.begin(), package.end())};
  }

  void offer(const std::string& version, const std::string& signature) {
    nlohmann::json manifest{{"version", version},
                            {"url", "https://updates.test/packages/quorvelin"},
                            {"signature", testing::base64(signature)}};
    std::lock_guard lock(mutex);
    answers = {HttpResponse{200, manifest.dump()}};
  }
  void no_update() {
    std::lock_guard lock(mutex);
    answers = {HttpResponse{204, ""}};
  }
  std::size_t requests() {
    std::lock_guard lock(mutex);
    return urls.size();
  }

  std::mutex mutex;
  std::deque<HttpResult<HttpResponse>> answers;
  std::vector<std::string> urls;
  std::string package;
};

class FixedClock final : public Clock {
 public:
  std::uint64_t unix_ms() override { return now.load(); }
  std::atomic<std::uint64_t> now{1'700'000'000'000};
};

class UpdatesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { key_ = new testing::MinisignKey(); }
  static void TearDownTestSuite() { delete key_; }

  void SetUp() override {
    auto start = app_.make_menu_item("start", "Start", true);
    auto quit = app_.make_menu_item("quit", "Quit", true);
    menu_ = *app_.make_menu({*start, *quit});
    executable_ = dir_.path() / "quorvelin";
    testing::write_file(executable_, old_build);
    ::chmod(executable_.c_str(), 0755);

    Updates::Options options;
    options.config.pubkey = key_->public_key_base64();
    options.config.current_version = "0.2.6";
    options.http = http_;
    options.server_url = [this](framework::AppHandle&) { return server_url_; };
    options.executable = executable_;
    auto made = Updates::create(app_, menu_, std::move(options));
    ASSERT_TRUE(made);
    updates_ = *made;
    ASSERT_TRUE(app_.manage(updates_));
  }

  // The menu as "label[enabled]" entries, "-" for a separator.
  std::vector<std::string> menu() const {
    std::vector<std::string> out;
    for (const auto& entry : menu_->items()) {
      if (auto item = std::dynamic_pointer_cast<framework::MenuItem>(entry)) {
        out.push_back(*item->text() + (*item->is_enabled() ? "" : " (disabled)"));
      } else {
        out.push_back("-");
      }
    }
    return out;
  }

  std::string check() {
    ::testing::internal::CaptureStderr();
    updates_->check(clock_);
    return ::testing::internal::GetCapturedStderr();
  }

  static constexpr std::string_view old_build = "#!/bin/sh\necho old build\n";
  static constexpr std::string_view new_build = "#!/bin/sh\necho new build\n";
  static testing::MinisignKey* key_;

  testing::TempDir dir_;
  FakeApp app_{{}, dir_.path()};
  std::shared_ptr<framework::Menu> menu_;
  std::shared_ptr<ScriptedHttp> http_ = std::make_shared<ScriptedHttp>();
  std::optional<std::string> server_url_ = "https://updates.test/";
  std::filesystem::path executable_;
  FixedClock clock_;
  std::shared_ptr<Updates> updates_;
};

testing::MinisignKey* UpdatesTest::key_ = nullptr;

const std::vector<std::string> plain_menu = {"Start", "Quit"};

TEST_F(UpdatesTest, TheItemIsMadeButNotInsertedAtFirst) {
  EXPECT_EQ(updates_->item()->id(), "update");
  EXPECT_EQ(*updates_->item()->text(), "Update available");
  EXPECT_TRUE(*updates_->item()->is_enabled());
  EXPECT_EQ(menu(), plain_menu);
}

TEST_F(UpdatesTest, EachPhaseShowsItsLabelAtTheTopAndIdleRestoresTheMenu) {
  struct Case {
    UpdatePhase phase;
    std::vector<std::string> menu;
  };
  const std::vector<Case> cases = {
      {UpdatePhase::available("0.2.7"), {"Update available (0.2.7)", "-", "Start", "Quit"}},
      {UpdatePhase::installing("0.2.7"),
       {"Installing 0.2.7\u2026 (disabled)", "-", "Start", "Quit"}},
      {UpdatePhase::ready_to_restart("0.2.7"),
       {"Restart to update to 0.2.7", "-", "Start", "Quit"}},
      {UpdatePhase::idle(), plain_menu},
      {UpdatePhase::available("1.0.0"), {"Update available (1.0.0)", "-", "Start", "Quit"}},
      {UpdatePhase::idle(), plain_menu},
  };
  for (const auto& c : cases) {
    updates_->set_phase(c.phase);
    EXPECT_EQ(menu(), c.menu) << c.phase.version;
  }
}

TEST_F(UpdatesTest, APhaseStoredOffTheMainThreadShowsOnceTheMainThreadRuns) {
  std::thread([&] { updates_->set_phase(UpdatePhase::available("0.2.7")); }).join();
  EXPECT_EQ(menu(), plain_menu);
  app_.drain_main_thread();
  EXPECT_EQ(menu(), (std::vector<std::string>{"Update available (0.2.7)", "-", "Start", "Quit"}));
}

TEST_F(UpdatesTest, ChecksAskTheConfiguredServerAndFollowItsAnswer) {
  http_->offer("0.2.7", key_->sign(new_build, "version:0.2.7"));
  EXPECT_EQ(check(), "");
  EXPECT_EQ(http_->urls.back(), "https://updates.test/api/updates/linux/x86_64/0.2.6");
  EXPECT_EQ(updates_->state().last_checked_ms(), clock_.now.load());
  EXPECT_EQ(menu(), (std::vector<std::string>{"Update available (0.2.7)", "-", "Start", "Quit"}));

  server_url_ = "https://other.test///";
  http_->no_update();
  EXPECT_EQ(check(), "");
  EXPECT_EQ(http_->urls.back(), "https://other.test/api/updates/linux/x86_64/0.2.6");
  EXPECT_EQ(menu(), plain_menu);
  EXPECT_EQ(updates_->state().pending(), std::nullopt);
}

TEST_F(UpdatesTest, AChecksThatCannotRunWriteTheirLineAndRecordNothing) {
  struct Case {
    std::optional<std::string> server_url;
    std::optional<HttpResponse> answer;
    std::string line;
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, ""},
      {"", std::nullopt, ""},
      {"http://plain.test", std::nullopt,
       "quorvelin: update check skipped: The configured updater endpoint must use a secure "
       "protocol like `https`.\n"},
      {"https://updates.test", HttpResponse{500, "{}"},
       "quorvelin: update check failed: Could not fetch a valid release JSON from the remote\n"},
  };
  for (const auto& c : cases) {
    server_url_ = c.server_url;
    const std::size_t before = http_->requests();
    if (c.answer) http_->answers = {*c.answer};
    EXPECT_EQ(check(), c.line) << c.server_url.value_or("(none)");
    EXPECT_EQ(http_->requests() - before, c.answer ? 1u : 0u);
    EXPECT_EQ(updates_->state().last_checked_ms(), std::nullopt);
    EXPECT_EQ(menu(), plain_menu);
  }
}

TEST_F(UpdatesTest, ChecksLeaveAnInstallAndAWaitingRestartAlone) {
  for (const auto& sticky :
       {UpdatePhase::installing("0.2.7"), UpdatePhase::ready_to_restart("0.2.7")}) {
    updates_->set_phase(sticky);
    const auto before = menu();
    http_->offer("0.3.0", key_->sign(new_build, "version:0.3.0"));
    EXPECT_EQ(check(), "");
    http_->no_update();
    EXPECT_EQ(check(), "");
    EXPECT_EQ(updates_->state().phase(), sticky);
    EXPECT_EQ(menu(), before);
  }
}

TEST_F(UpdatesTest, AClickInstallsInTheBackgroundThenASecondClickRestarts) {
  http_->package = std::string(new_build);
  http_->offer("0.2.7", key_->sign(new_build, "timestamp:1\tversion:0.2.7"));
  check();
  app_.set_inline_blocking(false);

  updates::clicked(app_);
  EXPECT_EQ(menu(),
            (std::vector<std::string>{"Installing 0.2.7\u2026 (disabled)", "-", "Start", "Quit"}));
  updates::clicked(app_);  // the item is disabled: nothing more is queued
  EXPECT_EQ(testing::read_file(executable_), old_build);

  ::testing::internal::CaptureStderr();
  EXPECT_EQ(app_.run_blocking_tasks(), 1u);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  app_.drain_main_thread();
  EXPECT_EQ(testing::read_file(executable_), new_build);
  EXPECT_EQ(menu(), (std::vector<std::string>{"Restart to update to 0.2.7", "-", "Start", "Quit"}));
  EXPECT_FALSE(app_.restart_requested());

  updates::clicked(app_);
  EXPECT_TRUE(app_.restart_requested());
}

TEST_F(UpdatesTest, AFailedInstallWritesItsLineAndOffersTheReleaseAgain) {
  http_->package = "#!/bin/sh\necho tampered\n";
  http_->offer("0.2.7", key_->sign(new_build, "version:0.2.7"));
  check();
  ::testing::internal::CaptureStderr();
  updates::clicked(app_);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(err.starts_with("quorvelin: installing 0.2.7 failed: ")) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
  EXPECT_EQ(testing::read_file(executable_), old_build);
  EXPECT_EQ(menu(), (std::vector<std::string>{"Update available (0.2.7)", "-", "Start", "Quit"}));
  EXPECT_TRUE(updates_->state().pending().has_value());
}

TEST_F(UpdatesTest, ClicksWithoutAnOfferDoNothing) {
  updates::clicked(app_);
  EXPECT_EQ(menu(), plain_menu);
  EXPECT_FALSE(app_.restart_requested());
  FakeApp bare;
  updates::clicked(bare);  // no checker registered
  EXPECT_FALSE(bare.restart_requested());
}

TEST_F(UpdatesTest, TheThreadChecksAtOnceAndThenOnlyWhenADayHasPassed) {
  auto clock = std::make_shared<FixedClock>();
  const auto wait_for = [&](std::size_t requests) {
    for (int i = 0; i < 500 && http_->requests() < requests; ++i) std::this_thread::sleep_for(5ms);
    return http_->requests();
  };
  ASSERT_TRUE(updates_->start(clock, 5ms));
  EXPECT_EQ(wait_for(1), 1u);
  std::this_thread::sleep_for(60ms);  // a dozen wakes within the day
  EXPECT_EQ(http_->requests(), 1u);
  clock->now += update::check_interval_ms;
  EXPECT_EQ(wait_for(2), 2u);
  EXPECT_EQ(updates_->state().last_checked_ms(), clock->now.load());
}

TEST_F(UpdatesTest, StartingThroughTheRegistryChecksAtOnce) {
  ASSERT_TRUE(updates::start(app_, std::make_shared<FixedClock>()));
  for (int i = 0; i < 500 && http_->requests() == 0; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(http_->requests(), 1u);
}

TEST(UpdatesServerUrl, IsNoneWithoutTheApplicationState) {
  FakeApp app;
  EXPECT_EQ(updates::server_url(app), std::nullopt);
}

}  // namespace
}  // namespace quorvelin
