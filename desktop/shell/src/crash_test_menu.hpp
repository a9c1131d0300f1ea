#pragma once
// The hidden "Crash Test" submenu for testers, shown when QUORVELIN_CRASH_TEST
// is set at launch: a native crash, a panic of the native code and an
// uncaught error in the main window's page, each logged to crash-test.log.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "framework/app.hpp"

namespace quorvelin::crash_test_menu {

inline constexpr std::string_view submenu_id = "crash-test";

// The submenu, or null when QUORVELIN_CRASH_TEST is unset or blank. When on,
// the listener that logs the page's "crash-test-outcome" events is registered
// first and stays for the life of the application. The first item that
// cannot be made is the error.
framework::Result<std::shared_ptr<framework::Submenu>> submenu(framework::AppHandle& app);
// The same for a given value of the variable (null: unset).
framework::Result<std::shared_ptr<framework::Submenu>> submenu(framework::AppHandle& app,
                                                               const char* variable);

// Runs the item `id` when it is one of the crash-test items (main thread);
// false for any other id. The native crash and the panic do not return.
bool handle_menu_event(framework::AppHandle& app, std::string_view id);

// The three actions.
[[noreturn]] void run_native(framework::AppHandle& app);
[[noreturn]] void run_panic(framework::AppHandle& app);
void run_javascript(framework::AppHandle& app);

// A line for the crash-test log: written to standard error and appended to
// crash-test.log in the application's log folder.
void log(framework::AppHandle& app, std::string_view message);

// The page that a URL shows: its origin as the URL Standard serializes it,
// then its path (no query, no fragment); "an unknown page ({e})" when the URL
// cannot be read.
std::string describe_page(const framework::Result<std::string>& url);

}  // namespace quorvelin::crash_test_menu
