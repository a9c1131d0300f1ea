/*
 * Builds the testers' crash-test submenu and runs its three actions, each marked and logged
 * through the crash_test helpers with the wall clock. The submenu exists only when the environment
 * variable enables it, and building it also subscribes to the page's outcome event so the page's
 * result lands in the same log. The crash reporter is looked up from the registered
 * crash-reporting record on each action, so it is null when reporting is off. describe_page turns
 * the main window's URL into an origin plus a path for the JavaScript action's log line.
 */
#include "crash_test_menu.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <optional>

#include "app_config.hpp"
#include "crash_reporting_shell.hpp"
#include "framework/bridge.hpp"
#include "quorvelin/crash_test.hpp"
#include "quorvelin/timer.hpp"
#include "quorvelin/url.hpp"

namespace quorvelin::crash_test_menu {
namespace {

// The framework's error is dropped; a missing folder reaches the crash_test helpers as nullopt.
std::optional<std::filesystem::path> log_dir(framework::AppHandle& app) {
  auto dir = app.log_dir();
  if (!dir) return std::nullopt;
  return *dir;
}

CrashReporter* reporter(framework::AppHandle& app) {
  auto reporting = app.try_state<crash_reporting_shell::CrashReporting>();
  // Null when the record was never registered or its client is not running, so the helpers run
  // without a reporter.
  return reporting && reporting->running() ? reporting->reporter() : nullptr;
}

void mark(framework::AppHandle& app, std::string_view label) {
  SystemClock clock;
  crash_test::mark(reporter(app), log_dir(app), label, clock);
}

}  // namespace

void log(framework::AppHandle& app, std::string_view message) {
  SystemClock clock;
  crash_test::log(log_dir(app), message, clock);
}

framework::Result<std::shared_ptr<framework::Submenu>> submenu(framework::AppHandle& app) {
  return submenu(app, std::getenv("QUORVELIN_CRASH_TEST"));
}

framework::Result<std::shared_ptr<framework::Submenu>> submenu(framework::AppHandle& app,
                                                               const char* variable) {
  // Disabled is a success holding a null submenu, not an error, and no listener is added.
  if (!crash_test::enabled(variable)) return std::shared_ptr<framework::Submenu>();
  // The listener keeps this raw pointer, so the application handle must outlive the listener.
  framework::AppHandle* handle = &app;
  // Registered before any item is made, so it stays even when making an item fails below.
  app.listen(std::string(crash_test::outcome_event), [handle](const framework::Event& event) {
    const std::string payload =
        event.payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    log(*handle, fmt::format("javascript: {}", crash_test::outcome(payload)));
  });
  std::vector<std::shared_ptr<framework::MenuEntry>> entries;
  for (const auto& item : crash_test::items) {
    auto made = app.make_menu_item(std::string(item.id), std::string(item.label), true);
    // The first item that cannot be made ends the build and is returned as the error.
    if (!made) return std::unexpected(made.error());
    entries.push_back(std::move(*made));
  }
  auto made = app.make_submenu(std::string(submenu_id), std::string(crash_test::submenu_label),
                               true, std::move(entries));
  if (!made) return std::unexpected(made.error());
  return std::move(*made);
}

bool handle_menu_event(framework::AppHandle& app, std::string_view id) {
  // The native crash and the panic never return, so only the JavaScript item needs an explicit
  // true.
  if (id == crash_test::items[0].id) run_native(app);
  if (id == crash_test::items[1].id) run_panic(app);
  if (id == crash_test::items[2].id) {
    run_javascript(app);
    return true;
  }
  return false;
}

void run_native(framework::AppHandle& app) {
  SystemClock clock;
  crash_test::run_native(reporter(app), log_dir(app), clock);
}

void run_panic(framework::AppHandle& app) {
  SystemClock clock;
  crash_test::run_panic(reporter(app), log_dir(app), clock);
}

std::string describe_page(const framework::Result<std::string>& url) {
  if (!url) return fmt::format("an unknown page ({})", url.error().message());
  const std::string& text = *url;
  // scheme ":" ["//" authority] path ["?" query] ["#" fragment]
  const auto colon = text.find(':');
  // A colon at index 0 means an empty scheme, which is also treated as not absolute.
  if (colon == std::string::npos || colon == 0) {
    return fmt::format("an unknown page (not an absolute URL: {})", text);
  }
  std::string scheme = text.substr(0, colon);
  for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string_view rest = std::string_view(text).substr(colon + 1);
  // Query and fragment are cut before the authority is split, so a '?' or '#' inside it also ends
  // the authority.
  rest = rest.substr(0, rest.find_first_of("?#"));
  std::string authority;
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const auto slash = rest.find('/');
    authority = std::string(rest.substr(0, slash));
    rest = slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
  }
  // Only these schemes have an origin of their own; every other URL's origin
  // is opaque and serializes as "null".
  static const std::array<std::string_view, 6> tuple_schemes = {"http", "https", "ws",
                                                                "wss",  "ftp",   "file"};
  std::string origin = "null";
  // file is listed but excluded here, so file URLs keep the origin null.
  if (std::find(tuple_schemes.begin(), tuple_schemes.end(), scheme) != tuple_schemes.end() &&
      scheme != "file") {
    // Everything up to the last '@' is user information and is dropped from the origin.
    if (const auto at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
    for (auto& c : authority) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    static const std::array<std::pair<std::string_view, std::string_view>, 5> default_ports = {
        {{"http", "80"}, {"https", "443"}, {"ws", "80"}, {"wss", "443"}, {"ftp", "21"}}};
    for (const auto& [s, port] : default_ports) {
      // A port equal to the scheme's default is removed, so example.com:443 under https becomes
      // example.com.
      if (s == scheme && authority.ends_with(fmt::format(":{}", port))) {
        authority.resize(authority.size() - port.size() - 1);
      }
    }
    origin = fmt::format("{}://{}", scheme, authority);
  }
  return origin + std::string(rest.empty() ? "/" : rest);
}

void run_javascript(framework::AppHandle& app) {
  // Marked before the window lookup, so a missing window still leaves the mark.
  mark(app, "javascript");
  auto window = app.get_window(app_config::main_window);
  if (!window) {
    log(app, "javascript: there is no main window to throw in");
    return;
  }
  const std::string page = describe_page(window->url());
  const auto visible = window->is_visible();
  // A visibility query that fails is logged as hidden.
  const std::string_view shown = visible && *visible ? "showing" : "hidden";
  log(app, fmt::format("javascript: throwing in the main window ({}, at {})", shown, page));
  // A failed eval is only logged and is not reported to the caller.
  if (auto ran = window->eval(framework::bridge::crash_test_script()); !ran) {
    log(app,
        fmt::format("javascript: the window would not run the script: {}", ran.error().message()));
  }
}

}  // namespace quorvelin::crash_test_menu
