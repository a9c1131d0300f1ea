#pragma once
// Crash reporting to the BugSplat service. The client catches the fatal
// signals of the process and writes what it knows into a report file with
// async-signal-safe calls only; the next start sends the waiting reports to
// the service and removes those it accepted.
//
// A report carries the product, its version, the tags of the next report
// (description, key, attributes), the signal, the return addresses of the
// crashing thread and the process's memory map. Nothing else: no
// environment, no arguments, no window titles, no tokens.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "quorvelin/build_config.hpp"
#include "quorvelin/http.hpp"

namespace quorvelin {

class CrashReportingError {
 public:
  enum class Kind {
    InvalidDatabase,  // the database name cannot be a host name
    AlreadyRunning,   // one client per process
    Io,               // the report directory or the signal handlers; why
  };

  explicit CrashReportingError(Kind kind, std::string detail = {})
      : kind_(kind), detail_(std::move(detail)) {}

  [[nodiscard]] Kind kind() const noexcept { return kind_; }
  [[nodiscard]] std::string message() const;

  bool operator==(const CrashReportingError&) const = default;

 private:
  Kind kind_;
  std::string detail_;
};

template <typename T>
using CrashReportingResult = std::expected<T, CrashReportingError>;

// The crash-report client as the rest of the program sees it.
class CrashReporter {
 public:
  virtual ~CrashReporter() = default;
  [[nodiscard]] virtual bool running() const = 0;
  // Tags of the next report.
  virtual void set_description(std::string_view description) = 0;
  virtual void set_key(std::string_view key) = 0;
  virtual void set_attribute(std::string_view name, std::string_view value) = 0;
};

namespace crash_reporting {

inline constexpr std::string_view default_database = "quorvelin";
inline constexpr std::string_view application_name = "Quorvelin";

struct Options {
  std::string database;
  std::string application{application_name};
  std::string version{build::version};
  // Where reports wait for their upload.
  std::filesystem::path reports_dir;
  // The service's address; empty: the database's own, https://{database}.bugsplat.com.
  // Only tests set it.
  std::string service_url;
};

// The database named by BUGSPLAT_DATABASE's value (null: unset): unset or not
// UTF-8 gives "quorvelin"; otherwise the value without white space at its
// ends; none when that leaves nothing (reporting off).
std::optional<std::string> database_from(const char* value);

// The address reports are posted to.
std::string upload_url(const Options& options);

// The running client. It is the guard too: ending it puts the previous
// signal handlers back.
class Client final : public CrashReporter {
 public:
  // Installs the handlers for SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT,
  // SIGTRAP and SIGSYS, and a terminate handler that adds the message of an
  // uncaught exception to the report.
  static CrashReportingResult<std::unique_ptr<Client>> start(Options options);
  ~Client() override;
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  [[nodiscard]] bool running() const override;
  void set_description(std::string_view description) override;
  void set_key(std::string_view key) override;
  void set_attribute(std::string_view name, std::string_view value) override;

  [[nodiscard]] const Options& options() const noexcept { return options_; }

 private:
  explicit Client(Options options) : options_(std::move(options)) {}
  Options options_;
};

// At process start: the client for BUGSPLAT_DATABASE's value (null: unset),
// or none when reporting is off. A client that will not start costs one line
// "quorvelin: crash reporting is off: {e}" on standard error, nothing more.
std::unique_ptr<Client> start(const char* database_variable, Options options);

// Sends every waiting report to the service and removes those it accepted
// (any success status). Stops at the first failure, which is written as one
// line on standard error; the rest wait for the next start. Returns the
// number sent.
std::size_t upload_pending(Http& http, const Options& options);

}  // namespace crash_reporting
}  // namespace quorvelin
