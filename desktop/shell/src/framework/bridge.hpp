#pragma once
// The scripts that the framework places in every page before its own: the
// global object window.__QUORVELIN__ and the script interfaces of the
// start-at-login, global-shortcut, URL-opener and updater plugins.

#include <string>
#include <vector>

namespace quorvelin::framework::bridge {

// The name under which pages post command messages.
inline constexpr const char* message_handler = "quorvelin";

const std::string& core_script();
// In order: start at login, global shortcuts, URL opener, updater.
const std::vector<std::string>& plugin_scripts();

// The page's crash reporter: uncaught errors of the page go to the command
// "plugin:crash-report|report_error". Its marker in the page is the global
// __QUORVELIN_CRASH_REPORTER__; a report that fails is warned on the console
// as ("BugSplat: report failed", reason); a page sends at most 20 reports.
const std::string& crash_report_script();
// The crash test's page script: throws one uncaught error in the page and
// emits "crash-test-outcome" with what became of it.
const std::string& crash_test_script();

}  // namespace quorvelin::framework::bridge
