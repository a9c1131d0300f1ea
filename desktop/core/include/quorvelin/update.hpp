#pragma once
// Updates from signed releases: where to ask, what the answer means, and what
// the tray item shows; the check with its hourly wake; the download, the
// minisign check and the replacement of the running executable.
//
// Nothing downloaded is written anywhere unless its signature verifies
// against the build's public key and its trusted comment names the version
// that was offered.

#include <chrono>
#include <compare>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "quorvelin/build_config.hpp"
#include "quorvelin/http.hpp"
#include "quorvelin/minisign.hpp"
#include "quorvelin/timer.hpp"

namespace quorvelin {

class UpdateError {
 public:
  enum class Kind {
    InsecureEndpoint,  // the endpoint is not https
    Transport,         // the request failed; the transport's text
    BadStatus,         // the endpoint answered neither a success nor 204
    InvalidManifest,   // the release manifest cannot be read; what is wrong
    NoPackage,         // a newer release without a package for this platform
    DownloadStatus,    // the package address answered something else than a success
    Signature,         // the minisign check failed; its message
    Install,           // the new executable could not be put in place; why
    Restart,           // the new executable could not be started; why
  };

  explicit UpdateError(Kind kind, std::string detail = {})
      : kind_(kind), detail_(std::move(detail)) {}
  explicit UpdateError(const MinisignError& error)
      : kind_(Kind::Signature), detail_(error.message()) {}

  [[nodiscard]] Kind kind() const noexcept { return kind_; }
  [[nodiscard]] std::string message() const;

  bool operator==(const UpdateError&) const = default;

 private:
  Kind kind_;
  std::string detail_;
};

template <typename T>
using UpdateResult = std::expected<T, UpdateError>;

// Where the update stands.
struct UpdatePhase {
  enum class Kind {
    Idle,            // no newer release known; the item is not in the menu
    Available,       // a newer release was found and can be installed
    Installing,      // the download and installation run
    ReadyToRestart,  // installed; takes effect at the next start
  };

  Kind kind = Kind::Idle;
  std::string version;  // empty for Idle

  static UpdatePhase idle() { return {}; }
  static UpdatePhase available(std::string v) { return {Kind::Available, std::move(v)}; }
  static UpdatePhase installing(std::string v) { return {Kind::Installing, std::move(v)}; }
  static UpdatePhase ready_to_restart(std::string v) {
    return {Kind::ReadyToRestart, std::move(v)};
  }

  bool operator==(const UpdatePhase&) const = default;
};

// One release as the manifest offers it: the update record.
struct Release {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string url;        // the package
  std::string signature;  // the package's minisign signature file, as base64

  bool operator==(const Release&) const = default;
};

// What the updater is made from. The public key and the signed-version rule
// are fixed by the build; tests give their own.
struct UpdaterConfig {
  // The minisign key file's text as 152 characters of standard base64.
  std::string pubkey{build::updater_pubkey};
  bool require_signed_version = true;
  std::string target = "linux";
  std::string arch = "x86_64";
  std::string current_version{build::version};
  // The largest package that is downloaded.
  std::size_t max_package_bytes = 256u * 1024 * 1024;
};

// The item at the top of the tray menu: its text and whether it can be clicked.
struct UpdateMenuItem {
  std::string label;
  bool enabled = true;

  bool operator==(const UpdateMenuItem&) const = default;
};

namespace update {

inline constexpr std::chrono::milliseconds wake_interval{3'600'000};
inline constexpr std::uint64_t check_interval_ms = 86'400'000;

// Semantic versions (semver.org 2.0.0): precedence ignores build metadata.
struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;
  std::string build;
};
std::optional<Version> parse_version(std::string_view text);
std::strong_ordering compare(const Version& a, const Version& b);
// True when both texts are versions and `candidate` comes after `current`.
bool is_newer(std::string_view candidate, std::string_view current);

// The base URL without its trailing slashes, then
// "/api/updates/{{target}}/{{arch}}/{{current_version}}" (the doubled braces
// are placeholder marks that the updater fills in).
std::string update_endpoint(std::string_view base_url);

// The endpoint with its placeholders filled in, as written and in their
// percent-encoded form.
std::string fill_endpoint(std::string_view endpoint, const UpdaterConfig& config);

// The key under "platforms" that names this platform: "{target}-{arch}".
std::string platform_key(const UpdaterConfig& config);

// The phase after a successful check that found the release version `found`
// (or none). Installing and ReadyToRestart stay as they are.
UpdatePhase after_check(const UpdatePhase& current, const std::optional<std::string>& found);

// The tray item for a phase; none when it is taken out of the menu.
std::optional<UpdateMenuItem> update_menu_item(const UpdatePhase& phase);

// Reads a release manifest: the release it offers when that is newer than
// the running version, else none.
UpdateResult<std::optional<Release>> read_manifest(std::string_view json,
                                                   const UpdaterConfig& config);

// Asks one endpoint for a newer release.
class Updater {
 public:
  // Refuses an endpoint that is not https and a public key that cannot be read.
  static UpdateResult<Updater> make(Http& http, std::string_view endpoint, UpdaterConfig config);

  // 204 or a release that is not newer: none.
  UpdateResult<std::optional<Release>> check();

  [[nodiscard]] const std::string& url() const noexcept { return url_; }

 private:
  Updater(Http& http, std::string url, UpdaterConfig config)
      : http_(&http), url_(std::move(url)), config_(std::move(config)) {}
  Http* http_;
  std::string url_;
  UpdaterConfig config_;
};

// Downloads the package of `release` and returns its bytes once its signature
// verifies against the configured key (and, when required, its trusted
// comment names the release's version).
UpdateResult<std::vector<std::uint8_t>> download_package(Http& http, const UpdaterConfig& config,
                                                         const Release& release);

// The running executable's path, read once at start: after an install the
// kernel's link names the replaced file.
UpdateResult<std::filesystem::path> current_executable();

// Writes `bytes` as a new executable (mode 0755) beside `executable` and
// renames it into its place. On failure nothing but the temporary file was
// touched, and that is removed.
UpdateResult<void> install_executable(std::span<const std::uint8_t> bytes,
                                      const std::filesystem::path& executable);

// Starts the installed release in place of this process.
class Restarter {
 public:
  virtual ~Restarter() = default;
  // Returns only when the new program could not be started.
  virtual UpdateResult<void> restart() = 0;
};

// Replaces the process image: the same path, the given arguments, the same
// environment.
class ExecRestarter final : public Restarter {
 public:
  ExecRestarter(std::filesystem::path executable, std::vector<std::string> args)
      : executable_(std::move(executable)), args_(std::move(args)) {}
  UpdateResult<void> restart() override;

 private:
  std::filesystem::path executable_;
  std::vector<std::string> args_;
};

}  // namespace update

// The checker's state, shared by the update thread, the tray's click and the
// install task. Each field has its own lock, held only to copy or replace the
// value; the phase lock is the one exception: a check or a click reads,
// decides and stores the phase (and with it the pending record) under one
// hold, so a check can never overwrite Installing or ReadyToRestart and the
// pending record always belongs to the phase shown. Lock order: phase, then
// pending.
class UpdateState {
 public:
  // `on_phase_stored` runs after every store of a phase, outside the locks;
  // the shell brings the tray item in line from it.
  explicit UpdateState(std::function<void()> on_phase_stored = {})
      : on_phase_stored_(std::move(on_phase_stored)) {}

  [[nodiscard]] UpdatePhase phase() const;
  [[nodiscard]] std::optional<Release> pending() const;
  [[nodiscard]] std::optional<std::uint64_t> last_checked_ms() const;

  void set_phase(UpdatePhase phase);

  // A check succeeded at `now_ms` and found `found` (or nothing): records the
  // time, decides and stores the phase, keeps the record when the phase is
  // Idle or Available. Returns the phase stored.
  UpdatePhase finish_check(std::optional<Release> found, std::uint64_t now_ms);

  // What a click on the tray item does.
  struct Click {
    enum class Kind { Nothing, Install, Restart };
    Kind kind = Kind::Nothing;
    std::optional<Release> release;  // Install: the record to install
    std::string version;             // Install and Restart
  };
  // Available with a pending record: stores Installing and answers Install;
  // ReadyToRestart: Restart; otherwise Nothing.
  Click click();

 private:
  void notify() const {
    if (on_phase_stored_) on_phase_stored_();
  }

  std::function<void()> on_phase_stored_;
  mutable std::mutex phase_mutex_;
  UpdatePhase phase_;
  mutable std::mutex pending_mutex_;
  std::optional<Release> pending_;
  mutable std::mutex last_checked_mutex_;
  std::optional<std::uint64_t> last_checked_ms_;
};

namespace update {

// The 24-hour rule: due unless a last success is known, the clock is not
// earlier than it and less than 24 hours have passed.
bool check_due(std::optional<std::uint64_t> last_checked_ms, std::uint64_t now_ms);

// One check against the configured server URL (none: no check). Every outcome
// is a change of `state` or one line on standard error.
void check(UpdateState& state, const std::optional<std::string>& server_url, Http& http,
           const UpdaterConfig& config, Clock& clock);

// One wake of the update thread: runs `run_check` when a check is due.
void wake(const UpdateState& state, Clock& clock, const std::function<void()>& run_check);

// The update thread's loop: a wake at once, then one `interval` after the end
// of each wake's work, until `stop` is requested.
void run_schedule(std::stop_token stop, const UpdateState& state, Clock& clock,
                  const std::function<void()>& run_check,
                  std::chrono::milliseconds interval = wake_interval);

// The install task of a click: download, verify, replace `executable`; then
// ReadyToRestart, or the failure line and Available again.
void install(UpdateState& state, Http& http, const UpdaterConfig& config, const Release& release,
             const std::string& version, const std::filesystem::path& executable);

}  // namespace update
}  // namespace quorvelin
