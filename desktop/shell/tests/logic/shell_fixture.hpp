/*
 * ShellTest builds an AppState by hand rather than through setup. It loads the pairing from a
 * settings file in the temporary directory and points it at `server`. It opens the SQLite span
 * store and wires a capture engine whose sink drops spans while capture is paused. It builds the
 * tray, registers state, opener and autostart with the fake app, and installs a command handler
 * whose record body collects spans in recorded_. Tests then act through helpers that sign in, set
 * the running timer and read back emitted events, window calls, tray flags and saved settings.
 * FakeHttp records every request and answers from per-line queues.
 */
#pragma once
// The shell as the logic tests see it: the fake application with the real
// application context, a tray built as setup builds it, a registered
// AppState over real stores in a temporary directory (SQLite spans, sealed
// tokens with a keychain in memory), a scripted HTTP transport, a settable
// clock, a capture engine on a fake workspace, and fakes of the opener and
// start at login.

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_config.hpp"
#include "app_state.hpp"
#include "commands.hpp"
#include "fake_clock.hpp"
#include "fake_workspace.hpp"
#include "framework/fake_app.hpp"
#include "memory_keychain.hpp"
#include "platform/autostart.hpp"
#include "platform/opener.hpp"
#include "quorvelin/keychain.hpp"
#include "quorvelin/timer.hpp"
#include "temp_dir.hpp"
#include "tray.hpp"

namespace quorvelin::testing {

// This origin is stripped from recorded URLs, so tests match on paths alone.
inline constexpr std::string_view server = "http://server.test";
// 2024-05-01T12:00:00.000Z
inline constexpr std::uint64_t noon_ms = 1'714'564'800'000;

struct Sent {
  std::string method;
  std::string path;  // the URL without the server's origin
  std::vector<HttpHeader> headers;
  std::optional<std::string> body;

  // Gives the key that answers are queued under, such as "POST /oauth/token".
  [[nodiscard]] std::string line() const { return method + " " + path; }
};

// Builds a successful transport result, so a 4xx or 5xx status still arrives as a response rather
// than as a transport error.
inline HttpResult<HttpResponse> reply(std::uint16_t status, std::string body = "") {
  return HttpResponse{status, std::move(body)};
}

// Answers each "METHOD path" from its queue (the last answer repeats), 404
// for anything else, and records every request.
class FakeHttp final : public Http {
 public:
  HttpResult<HttpResponse> request(std::string_view method, std::string_view url,
                                   std::span<const HttpHeader> headers,
                                   std::optional<std::string_view> body) override {
    std::string path(url);
    if (path.starts_with(server)) path.erase(0, server.size());
    Sent sent{std::string(method),
              path,
              {headers.begin(), headers.end()},
              body ? std::optional<std::string>(std::string(*body)) : std::nullopt};
    // The mutex covers both the record and the queues, so requests made from other threads are
    // recorded in arrival order.
    std::lock_guard lock(mutex_);
    sent_.push_back(sent);
    auto found = answers_.find(sent.line());
    // A line never queued, or queued with no answers, gets 404 with a not_found body.
    if (found == answers_.end() || found->second.empty())
      return reply(404, R"({"error":"not_found"})");
    auto answer = found->second.front();
    // The last answer is never popped. For example, queuing {500, 200} answers 500 once and then
    // 200 for every later request.
    if (found->second.size() > 1) found->second.pop_front();
    return answer;
  }

  // Queues answers for "METHOD path"; the last one keeps answering.
  void on(const std::string& line, std::vector<HttpResult<HttpResponse>> answers) {
    std::lock_guard lock(mutex_);
    // This replaces any queue set earlier for the same line.
    answers_[line] = {answers.begin(), answers.end()};
  }

  [[nodiscard]] std::vector<Sent> sent() const {
    std::lock_guard lock(mutex_);
    // Returns a copy taken under the lock.
    return sent_;
  }
  [[nodiscard]] std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const auto& s : sent()) out.push_back(s.line());
    return out;
  }
  // Clears only the record of sent requests; the queued answers stay.
  void forget() {
    std::lock_guard lock(mutex_);
    sent_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Sent> sent_;
  std::map<std::string, std::deque<HttpResult<HttpResponse>>> answers_;
};

class FakeOpener final : public platform::Opener {
 public:
  platform::PlatformResult<void> open_url(std::string_view url) override {
    opened.emplace_back(url);
    // on_open runs before the failure is decided, so a test can react even when opening fails.
    if (on_open) on_open(std::string(url));
    if (fails)
      return std::unexpected(
          platform::PlatformError(platform::PlatformError::Kind::Open, std::string(url)));
    return {};
  }
  std::vector<std::string> opened;
  std::function<void(const std::string&)> on_open;
  bool fails = false;
};

class FakeAutostart final : public platform::Autostart {
 public:
  platform::PlatformResult<void> enable() override {
    calls.emplace_back("enable");
    return {};
  }
  platform::PlatformResult<void> disable() override {
    calls.emplace_back("disable");
    return {};
  }
  // enable and disable only record their calls, and is_enabled always reports false.
  platform::PlatformResult<bool> is_enabled() override { return false; }
  std::vector<std::string> calls;
};

class ShellTest : public ::testing::Test {
 protected:
  // dir_ is declared before app_, so it already exists when app_ is initialised from its path.
  explicit ShellTest(std::shared_ptr<Http> transport = nullptr)
      : app_(run::inner(nullptr), dir_.path() / "app") {
    // A passed transport replaces the fake; fake_http_ then still exists but receives no requests.
    http_ = transport ? std::move(transport) : fake_http_;
    auto loaded = Pairing::load(dir_.path() / "settings.json", *tokens_, "ana's laptop");
    EXPECT_TRUE(loaded) << loaded.error().message();
    EXPECT_TRUE(loaded->set_server_url(*tokens_, server));

    // value() throws if the database cannot be opened.
    spans_ = SqliteSpanStore::open((dir_.path() / "activity.sqlite").string()).value();
    engine_ = std::make_shared<CaptureEngine>(
        workspace_, clock_,
        [this](Span span) {
          // The capture path's rule that matters here: nothing is stored while paused.
          const bool paused =
              state_->pairing.with([](Pairing& p) { return p.settings().capturePaused; })
                  .value_or(true);
          if (!paused) (void)spans_->put(span);
        },
        [] { return true; });
    // The tray must be built before AppState, because TrayMenu is made from the five items
    // build_tray keeps.
    build_tray();
    state_ = std::make_shared<AppState>(std::move(*loaded), tokens_, spans_, http_, engine_, clock_,
                                        TrayMenu{start_, stop_, continue_, pause_, private_});
    app_.manage<AppState>(state_);
    app_.manage<platform::Opener>(opener_);
    app_.manage<platform::Autostart>(autostart_);
    // The record body stores each span in recorded_ and answers with record_answer_ when a test
    // set one, else true.
    app_.set_command_handler(command_handler(
        CommandBodies{[this](AppState&, const Span& span) -> std::expected<bool, std::string> {
          recorded_.push_back(span);
          if (record_answer_) return *record_answer_;
          return true;
        }}));
  }

  // Lays out the same entries that setup draws. Only the five items the shell changes later are
  // kept as fields; the rest live only in the menu. Check items start unchecked.
  void build_tray() {
    auto item = [&](const char* id, const char* text) {
      return std::dynamic_pointer_cast<framework::fake::FakeMenuItem>(
          app_.make_menu_item(id, text, true).value());
    };
    auto check = [&](const char* id, const char* text) {
      return std::dynamic_pointer_cast<framework::fake::FakeMenuItem>(
          app_.make_check_menu_item(id, text, true, false).value());
    };
    start_ = item("start", "Start");
    stop_ = item("stop", "Stop");
    continue_ = item("continue", "Continue");
    pause_ = check("pause", "Pause capture");
    private_ = check("private", "Private mode");
    auto menu =
        app_.make_menu({start_, stop_, continue_, app_.make_separator().value(), pause_, private_,
                        item("captured", "What I captured today"), app_.make_separator().value(),
                        item("open", "Open Quorvelin"), item("quit", "Quit")})
            .value();
    framework::TrayIconSpec spec;
    spec.id = "main";
    spec.tooltip = "Quorvelin";
    spec.menu = menu;
    // Menu clicks go to handle_tray_menu, and its result is discarded.
    spec.on_menu_event = [](framework::AppHandle& app, const std::string& id) {
      (void)handle_tray_menu(app, id);
    };
    (void)app_.build_tray(std::move(spec));
  }

  // Signs in with tokens that stay good for an hour.
  void sign_in(const std::string& access_token = "access-1") {
    // The expiry is one hour (3,600,000 ms) after the fake clock's current time, and both
    // endpoints are built from `server`.
    const OAuthTokens tokens{access_token,
                             "refresh-1",
                             clock_->unix_ms() + 3'600'000,
                             "qvDesktopClientB",
                             std::string(server) + "/oauth/token",
                             std::string(server) + "/api/mcp"};
    ASSERT_TRUE(
        state_->pairing.with([&](Pairing& p) { return p.complete_sign_in(*tokens_, tokens); })
            .value());
  }
  bool signed_in() {
    return state_->pairing.with([](Pairing& p) { return p.tokens().has_value(); }).value();
  }

  void set_running(std::optional<RunningTimer> timer) {
    **state_->running_timer.lock() = std::move(timer);
  }
  std::optional<RunningTimer> running() { return **state_->running_timer.lock(); }

  // The names of the events emitted so far, in order.
  std::vector<std::string> event_names() const {
    std::vector<std::string> names;
    for (const auto& e : app_.emitted()) names.push_back(e.name);
    return names;
  }
  // Returns the payloads of one event name in emit order.
  std::vector<nlohmann::ordered_json> payloads(std::string_view name) const {
    std::vector<nlohmann::ordered_json> out;
    for (const auto& e : app_.emitted())
      if (e.name == name) out.push_back(e.payload);
    return out;
  }
  std::vector<std::string> window_calls() {
    const auto window =
        std::dynamic_pointer_cast<framework::fake::FakeWindow>(app_.get_window("main"));
    // Throws rather than returning an empty list, so a test that expects a main window fails
    // loudly when there is none.
    if (!window) throw std::logic_error("no main window");
    return window->calls;
  }

  std::optional<std::string> tooltip() { return app_.fake_tray("main")->tooltip(); }
  // Enabled flags of start, stop, continue and checks of pause, private.
  std::vector<bool> tray_states() {
    return {start_->is_enabled().value(), stop_->is_enabled().value(),
            continue_->is_enabled().value(), pause_->is_checked().value(),
            private_->is_checked().value()};
  }

  // Re-reads settings.json from disk, so it shows what was saved, not the in-memory pairing;
  // value() throws if the file cannot be loaded.
  Settings saved_settings() { return Settings::load(dir_.path() / "settings.json").value(); }

  testing::TempDir dir_;
  framework::fake::FakeApp app_;
  // These defaulted members are initialised before the constructor body runs, which is why the
  // body can use them.
  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>(noon_ms);
  std::shared_ptr<FakeHttp> fake_http_ = std::make_shared<FakeHttp>();
  std::shared_ptr<Http> http_;
  std::shared_ptr<testing::MemoryKeychain> keychain_ = std::make_shared<testing::MemoryKeychain>();
  // tokens_ is declared after dir_ and keychain_, which it is built from.
  std::shared_ptr<KeyringStore> tokens_ = std::make_shared<KeyringStore>(
      dir_.path() / "tokens", keychain_, std::make_shared<KeyCache>());
  std::shared_ptr<SqliteSpanStore> spans_;
  std::shared_ptr<FakeWorkspace> workspace_ = std::make_shared<FakeWorkspace>();
  std::shared_ptr<CaptureEngine> engine_;
  std::shared_ptr<FakeOpener> opener_ = std::make_shared<FakeOpener>();
  std::shared_ptr<FakeAutostart> autostart_ = std::make_shared<FakeAutostart>();
  std::shared_ptr<framework::fake::FakeMenuItem> start_, stop_, continue_, pause_, private_;
  std::shared_ptr<AppState> state_;
  std::vector<Span> recorded_;
  // When unset, a record command succeeds with true.
  std::optional<std::expected<bool, std::string>> record_answer_;
};

}  // namespace quorvelin::testing
