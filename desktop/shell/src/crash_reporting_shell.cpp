/*
 * Builds the process's crash-reporting record and wires it into the shell. start creates the
 * record and its HTTP client whether or not the crash-reporting client starts.
 * upload_pending_in_background sends waiting reports on a detached thread, and add_page_reporter
 * adds the page script. register_with exposes the record as application state and adds the
 * report_error command. The page-side pieces are added only while the client runs, and each
 * report_error body checks running() again before it reports.
 */
#include "crash_reporting_shell.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <system_error>
#include <thread>
#include <utility>

#include "app_config.hpp"
#include "framework/bridge.hpp"
#include "framework/paths.hpp"

namespace quorvelin::crash_reporting_shell {

std::optional<std::filesystem::path> reports_dir() {
  auto paths = framework::resolve_paths(app_config::identifier);
  if (!paths) return std::nullopt;
  return paths->data_dir / "crash-reports";
}

std::shared_ptr<CrashReporting> start() {
  crash_reporting::Options options;
  // When the data folder cannot be resolved, the options carry an empty reports path rather than
  // none.
  options.reports_dir = reports_dir().value_or(std::filesystem::path());
  return crash_reporting_shell::start(std::getenv("BUGSPLAT_DATABASE"), std::move(options));
}

std::shared_ptr<CrashReporting> start(const char* database_variable,
                                      crash_reporting::Options options) {
  auto reporting = std::make_shared<CrashReporting>();
  reporting->http = std::make_shared<BlockingHttp>();
  // A database named by the variable replaces any already in options; otherwise the one passed in
  // stays.
  if (auto database = crash_reporting::database_from(database_variable)) {
    options.database = *database;
  }
  reporting->client = crash_reporting::start(database_variable, options);
  // A started client's own options are kept, so later uploads use what it holds; with no client
  // the options passed in are kept as they are.
  reporting->options = reporting->client ? reporting->client->options() : std::move(options);
  return reporting;
}

void upload_pending_in_background(const std::shared_ptr<CrashReporting>& reporting) {
  if (!reporting || !reporting->running()) return;
  try {
    // The lambda holds its own shared_ptr, so the record stays alive until the upload ends; the
    // thread is detached and never joined.
    std::thread([reporting] {
      crash_reporting::upload_pending(*reporting->http, reporting->options);
    }).detach();
  } catch (const std::system_error& e) {
    std::fputs(fmt::format("quorvelin: crash report upload failed: {}\n", e.what()).c_str(),
               stderr);
  }
}

void add_page_reporter(framework::Context& context, const CrashReporting& reporting) {
  if (reporting.running()) context.page_scripts.push_back(framework::bridge::crash_report_script());
}

namespace {

std::expected<crash_reporting::PageError, std::string> read_page_error(
    const framework::Invocation& invocation) {
  auto error = invocation.arg<nlohmann::ordered_json>("error");
  if (!error) return std::unexpected(error.error());
  if (!error->is_object()) return std::unexpected("the error is not an object");
  crash_reporting::PageError page;
  // A missing or non-string field reads as an empty string rather than failing the command.
  const auto text = [&](const char* key) {
    const auto found = error->find(key);
    return found != error->end() && found->is_string() ? found->get<std::string>() : std::string();
  };
  page.name = text("name");
  page.message = text("message");
  page.stack = text("stack");
  auto attributes = invocation.optional_arg<nlohmann::ordered_json>("attributes");
  if (!attributes) return std::unexpected(attributes.error());
  // Attributes that are absent or not an object are ignored, and only string values are kept.
  if (*attributes && (*attributes)->is_object()) {
    for (const auto& [name, value] : (*attributes)->items()) {
      if (value.is_string()) page.attributes.emplace_back(name, value.get<std::string>());
    }
  }
  return page;
}

}  // namespace

void register_with(framework::AppHandle& app, std::shared_ptr<CrashReporting> reporting) {
  if (!reporting) return;
  // Managed even while reporting is off, so the crash-test menu's state lookup finds the record
  // and sees that it is not running.
  app.manage(reporting);
  if (!reporting->running()) return;
  app.add_plugin_command(
      std::string(report_error_command),
      [reporting](framework::AppHandle& handle, framework::Invocation& invocation) {
        // The arguments are read on the invoking thread, so a malformed error is rejected before
        // any work goes to the blocking pool.
        auto page = read_page_error(invocation);
        if (!page) {
          invocation.reject(std::move(page.error()));
          return;
        }
        framework::run_blocking(handle, std::move(invocation),
                                [reporting, page = std::move(*page)]() -> framework::CommandResult {
                                  // Checked again on the pool thread before the client is used.
                                  if (!reporting->running())
                                    return std::unexpected("crash reporting is off");
                                  auto sent =
                                      reporting->client->report_page_error(*reporting->http, page);
                                  if (!sent) return std::unexpected(sent.error().message());
                                  // A null JSON result is the success reply to the page.
                                  return nullptr;
                                });
      });
}

}  // namespace quorvelin::crash_reporting_shell
