#pragma once
// Crash reporting as the shell runs it: the client started first thing in the
// process from BUGSPLAT_DATABASE, the reports of earlier runs sent in the
// background, and the page's crash reporter with its report_error command,
// both present only while the client runs.

#include <memory>
#include <optional>
#include <string>

#include "framework/app.hpp"
#include "framework/context.hpp"
#include "quorvelin/crash_reporting.hpp"
#include "quorvelin/http.hpp"

namespace quorvelin::crash_reporting_shell {

// The command the page's crash reporter invokes.
inline constexpr std::string_view report_error_command = "plugin:crash-report|report_error";

// The process's crash reporting; the client is null when reporting is off.
// The process keeps it (the client is the guard) until the event loop has
// returned; setup registers it with the application so the crash test finds
// the client.
struct CrashReporting {
  std::unique_ptr<crash_reporting::Client> client;
  crash_reporting::Options options;
  // Sends the page's reports and the waiting ones; the usual request deadline.
  std::shared_ptr<Http> http;

  [[nodiscard]] bool running() const { return client && client->running(); }
  [[nodiscard]] CrashReporter* reporter() const { return client.get(); }
};

// Where reports wait for their upload: "crash-reports" in the application's
// data folder; none when the folders cannot be resolved.
std::optional<std::filesystem::path> reports_dir();

// Starts the client for BUGSPLAT_DATABASE with the product name and version.
// Never fails: a client that will not start costs one line
// "quorvelin: crash reporting is off: {e}" and the program runs without it.
std::shared_ptr<CrashReporting> start();
// The same for a given variable value (null: unset) and options; the
// database in `options` is replaced by the variable's.
std::shared_ptr<CrashReporting> start(const char* database_variable,
                                      crash_reporting::Options options);

// Sends the reports that earlier runs left, on a thread of its own; nothing
// while reporting is off.
void upload_pending_in_background(const std::shared_ptr<CrashReporting>& reporting);

// Puts the page's crash reporter into the context's page scripts when the
// client runs. Call before the application is built.
void add_page_reporter(framework::Context& context, const CrashReporting& reporting);

// Registers the record with the application, and, when the client runs, the
// report_error command of the page's crash reporter.
void register_with(framework::AppHandle& app, std::shared_ptr<CrashReporting> reporting);

}  // namespace quorvelin::crash_reporting_shell
