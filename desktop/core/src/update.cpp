/*
 * Checks a release server for a newer build, verifies it, installs it over the running executable,
 * and tracks progress in shared state for the menu. Versions are parsed and ordered by
 * semantic-versioning rules. The endpoint template is filled with target, arch and current
 * version, fetched over https, and the JSON manifest becomes a Release only when it is newer.
 * download_package checks the minisign signature, install_executable swaps the file in with a
 * rename, and ExecRestarter replaces the process. UpdateState guards phase, pending release and
 * last check time with separate mutexes, and check, install and run_schedule move it between Idle,
 * Available, Installing and ReadyToRestart.
 */
#include "quorvelin/update.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "quorvelin/url.hpp"

namespace quorvelin {

std::string UpdateError::message() const {
  switch (kind_) {
    case Kind::InsecureEndpoint:
      return "The configured updater endpoint must use a secure protocol like `https`.";
    case Kind::BadStatus:
      return "Could not fetch a valid release JSON from the remote";
    case Kind::InvalidManifest:
      return fmt::format("the release manifest is not valid: {}", detail_);
    case Kind::NoPackage:
      return fmt::format("the release has no package for {}", detail_);
    case Kind::DownloadStatus:
      return fmt::format("the update package could not be downloaded: the server answered {}",
                         detail_);
    case Kind::Transport:
    case Kind::Signature:
    case Kind::Install:
    case Kind::Restart:
      // These kinds carry their whole message in detail_.
      return detail_;
  }
  return detail_;
}

namespace update {
namespace {

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) noexcept {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool all_digits(std::string_view s) noexcept {
  for (char c : s) {
    if (!is_digit(c)) return false;
  }
  return true;
}

// Accepts only canonical decimals: "0" but not "00" or "01". A value past UINT64_MAX, such as
// 18446744073709551616, is caught by the check before each multiply.
std::optional<std::uint64_t> read_number(std::string_view s) {
  if (s.empty() || !all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : s) {
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Dot-separated non-empty identifiers; numeric ones without leading zeros
// when `strict_numbers` (pre-release, not build metadata).
std::optional<std::vector<std::string>> read_identifiers(std::string_view s, bool strict_numbers) {
  // Splits on every dot; an empty piece is rejected, so "rc..1", a leading or trailing dot, and
  // empty input all fail.
  std::vector<std::string> parts;
  while (true) {
    const std::size_t dot = s.find('.');
    const std::string_view part = s.substr(0, dot);
    if (part.empty()) return std::nullopt;
    for (char c : part) {
      if (!is_identifier_char(c)) return std::nullopt;
    }
    if (strict_numbers && all_digits(part) && part.size() > 1 && part[0] == '0')
      return std::nullopt;
    parts.emplace_back(part);
    if (dot == std::string_view::npos) return parts;
    s.remove_prefix(dot + 1);
  }
}

std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
  const bool a_number = all_digits(a);
  const bool b_number = all_digits(b);
  if (a_number && b_number) {
    // Without leading zeros a longer number is larger, and equal lengths compare digit by digit:
    // "9" < "10".
    if (a.size() != b.size()) return a.size() <=> b.size();  // no leading zeros
    return a.compare(b) <=> 0;
  }
  // Numeric identifiers rank below alphanumeric ones: "1" < "alpha".
  if (a_number) return std::strong_ordering::less;
  if (b_number) return std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes past the inserted text, so a value that contains the pattern is not
  // expanded again.
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

void complain(std::string_view what, const UpdateError& error) {
  std::fputs(fmt::format("quorvelin: {}: {}\n", what, error.message()).c_str(), stderr);
}

std::string errno_text(int error) { return std::strerror(error); }

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
  Version version;
  // Build metadata is cut off first, so a '-' inside it, as in 1.0.0+build-5, is not read as a
  // pre-release marker. Its text is kept but compare ignores it.
  const std::size_t plus = text.find('+');
  if (plus != std::string_view::npos) {
    const auto build = read_identifiers(text.substr(plus + 1), false);
    if (!build) return std::nullopt;
    version.build = std::string(text.substr(plus + 1));
    text = text.substr(0, plus);
  }
  const std::size_t dash = text.find('-');
  if (dash != std::string_view::npos) {
    auto pre = read_identifiers(text.substr(dash + 1), true);
    if (!pre) return std::nullopt;
    version.pre_release = std::move(*pre);
    text = text.substr(0, dash);
  }
  std::uint64_t* fields[] = {&version.major, &version.minor, &version.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    const std::size_t dot = text.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
    const auto number = read_number(text.substr(0, dot));
    if (!number) return std::nullopt;
    *fields[i] = *number;
    text = dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
  }
  return version;
}

std::strong_ordering compare(const Version& a, const Version& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  if (a.pre_release.empty() || b.pre_release.empty()) {
    // true > false, so the side without a pre-release is greater: 1.0.0 > 1.0.0-rc.1.
    return a.pre_release.empty() <=> b.pre_release.empty();  // a release outranks its pre-releases
  }
  const std::size_t n = std::min(a.pre_release.size(), b.pre_release.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (auto c = compare_identifier(a.pre_release[i], b.pre_release[i]); c != 0) return c;
  }
  // When all shared identifiers are equal, the longer list wins: 1.0.0-alpha < 1.0.0-alpha.1.
  return a.pre_release.size() <=> b.pre_release.size();
}

bool is_newer(std::string_view candidate, std::string_view current) {
  const auto a = parse_version(candidate);
  const auto b = parse_version(current);
  // Unparsable text on either side counts as not newer.
  return a && b && compare(*a, *b) == std::strong_ordering::greater;
}

std::string update_endpoint(std::string_view base_url) {
  // The doubled braces are literal, leaving placeholders such as {{target}} for fill_endpoint.
  return std::string(url::strip_trailing_slashes(base_url)) +
         "/api/updates/{{target}}/{{arch}}/{{current_version}}";
}

std::string fill_endpoint(std::string_view endpoint, const UpdaterConfig& config) {
  std::string url(endpoint);
  const std::pair<std::string_view, const std::string&> values[] = {
      {"target", config.target},
      {"arch", config.arch},
      {"current_version", config.current_version},
  };
  for (const auto& [name, value] : values) {
    const std::string encoded_value = url::form_encode_component(value);
    // "{{{{{}}}}}" formats to {{name}}. The percent-encoded forms match an endpoint whose braces
    // were already escaped, in either hex case.
    replace_all(url, fmt::format("{{{{{}}}}}", name), encoded_value);
    replace_all(url, fmt::format("%7B%7B{}%7D%7D", name), encoded_value);
    replace_all(url, fmt::format("%7b%7b{}%7d%7d", name), encoded_value);
  }
  return url;
}

std::string platform_key(const UpdaterConfig& config) {
  return fmt::format("{}-{}", config.target, config.arch);
}

UpdatePhase after_check(const UpdatePhase& current, const std::optional<std::string>& found) {
  // An install in progress or finished keeps its phase; otherwise the check result alone decides.
  switch (current.kind) {
    case UpdatePhase::Kind::Installing:
    case UpdatePhase::Kind::ReadyToRestart:
      return current;
    case UpdatePhase::Kind::Idle:
    case UpdatePhase::Kind::Available:
      break;
  }
  return found ? UpdatePhase::available(*found) : UpdatePhase::idle();
}

std::optional<UpdateMenuItem> update_menu_item(const UpdatePhase& phase) {
  switch (phase.kind) {
    case UpdatePhase::Kind::Idle:
      return std::nullopt;
    case UpdatePhase::Kind::Available:
      return UpdateMenuItem{fmt::format("Update available ({})", phase.version), true};
    case UpdatePhase::Kind::Installing:
      return UpdateMenuItem{fmt::format("Installing {}\u2026", phase.version), false};
    case UpdatePhase::Kind::ReadyToRestart:
      return UpdateMenuItem{fmt::format("Restart to update to {}", phase.version), true};
  }
  return std::nullopt;
}

UpdateResult<std::optional<Release>> read_manifest(std::string_view json,
                                                   const UpdaterConfig& config) {
  const auto invalid = [](std::string what) {
    return std::unexpected(UpdateError(UpdateError::Kind::InvalidManifest, std::move(what)));
  };
  const auto manifest = nlohmann::json::parse(json, nullptr, false);
  // Parsed without exceptions; a discarded result marks a syntax error.
  if (manifest.is_discarded() || !manifest.is_object()) return invalid("it is not a JSON object");

  // Returns nullopt for a present non-string, an empty inner optional for an absent or null key,
  // and the text otherwise.
  const auto text_field = [](const nlohmann::json& object,
                             const char* key) -> std::optional<std::optional<std::string>> {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::optional<std::string>{};
    if (!it->is_string()) return std::nullopt;  // present but not text
    return std::optional<std::string>{it->get<std::string>()};
  };

  const auto version = text_field(manifest, "version");
  if (!version || !*version) return invalid("\"version\" must be text");
  if (!parse_version(**version)) return invalid(fmt::format("\"{}\" is not a version", **version));
  Release release;
  release.version = **version;
  const auto notes = text_field(manifest, "notes");
  const auto pub_date = text_field(manifest, "pub_date");
  // notes and pub_date may be absent or null, but not of another type.
  if (!notes) return invalid("\"notes\" must be text");
  if (!pub_date) return invalid("\"pub_date\" must be text");
  release.notes = *notes;
  release.pub_date = *pub_date;

  // An older or equal release returns no update before the package part is examined, so that
  // part's errors go unreported.
  if (!is_newer(release.version, config.current_version)) return std::optional<Release>{};

  // The package: at the top level, or under "platforms" for this platform.
  const nlohmann::json* package = &manifest;
  // A top-level "url" selects the flat layout; otherwise the package comes from
  // platforms["<target>-<arch>"], for example platforms["linux-x86_64"].
  if (!manifest.contains("url")) {
    const auto platforms = manifest.find("platforms");
    const std::string key = platform_key(config);
    if (platforms == manifest.end() || !platforms->is_object() || !platforms->contains(key)) {
      return std::unexpected(UpdateError(UpdateError::Kind::NoPackage, key));
    }
    package = &platforms->at(key);
    if (!package->is_object())
      return invalid(fmt::format("\"platforms.{}\" must be an object", key));
  }
  const auto package_url = text_field(*package, "url");
  const auto signature = text_field(*package, "signature");
  if (!package_url || !*package_url) return invalid("the package's \"url\" must be text");
  if (!signature || !*signature) return invalid("the package's \"signature\" must be text");
  // Only http or https is checked here; the downloaded bytes are checked against the signature
  // later.
  if (!url::is_http_url(**package_url)) {
    return invalid("the package's \"url\" is not an http or https URL");
  }
  release.url = **package_url;
  release.signature = **signature;
  return std::optional<Release>{std::move(release)};
}

UpdateResult<Updater> Updater::make(Http& http, std::string_view endpoint, UpdaterConfig config) {
  // The template is filled before the scheme test, so only a finished https URL is accepted, and
  // its normalized href is what check() requests.
  const auto parsed = url::parse(fill_endpoint(endpoint, config));
  if (!parsed || parsed->scheme != "https") {
    return std::unexpected(UpdateError(UpdateError::Kind::InsecureEndpoint));
  }
  // Decoding the key here makes a bad key fail at construction rather than at download.
  if (auto key = minisign::decode_public_key(config.pubkey); !key) {
    return std::unexpected(UpdateError(key.error()));
  }
  return Updater(http, parsed->href(), std::move(config));
}

UpdateResult<std::optional<Release>> Updater::check() {
  const HttpHeader headers[] = {{"accept", "application/json"}};
  const auto response = http_->request("GET", url_, headers, std::nullopt);
  if (!response) {
    return std::unexpected(UpdateError(UpdateError::Kind::Transport, response.error().message()));
  }
  // 204 means no update; any other 2xx body must be a manifest.
  if (response->status == 204) return std::optional<Release>{};
  if (response->status < 200 || response->status > 299) {
    return std::unexpected(UpdateError(UpdateError::Kind::BadStatus));
  }
  return read_manifest(response->body, config_);
}

UpdateResult<std::vector<std::uint8_t>> download_package(Http& http, const UpdaterConfig& config,
                                                         const Release& release) {
  // Key and signature are decoded before downloading, so malformed ones cost no transfer.
  const auto key = minisign::decode_public_key(config.pubkey);
  if (!key) return std::unexpected(UpdateError(key.error()));
  const auto signature = minisign::decode_signature(release.signature);
  if (!signature) return std::unexpected(UpdateError(signature.error()));

  // The size cap is passed to the download itself.
  auto package = http.download(release.url, {}, config.max_package_bytes);
  if (!package) {
    return std::unexpected(UpdateError(UpdateError::Kind::Transport, package.error().message()));
  }
  if (package->status < 200 || package->status > 299) {
    return std::unexpected(
        UpdateError(UpdateError::Kind::DownloadStatus, std::to_string(package->status)));
  }
  if (auto verified = minisign::verify(*key, *signature, package->body); !verified) {
    return std::unexpected(UpdateError(verified.error()));
  }
  // When require_signed_version is set, the signature must also pass require_version for this
  // release's version.
  if (config.require_signed_version) {
    if (auto named = minisign::require_version(*signature, release.version); !named) {
      return std::unexpected(UpdateError(named.error()));
    }
  }
  return std::move(package->body);
}

UpdateResult<std::filesystem::path> current_executable() {
  std::error_code error;
  // /proc/self/exe is a Linux path that links to the running binary.
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) {
    return std::unexpected(
        UpdateError(UpdateError::Kind::Install,
                    fmt::format("cannot find the running executable: {}", error.message())));
  }
  return path;
}

UpdateResult<void> install_executable(std::span<const std::uint8_t> bytes,
                                      const std::filesystem::path& executable) {
  const auto fail = [&](std::string_view what, int error) {
    return std::unexpected(
        UpdateError(UpdateError::Kind::Install,
                    fmt::format("cannot {} {}: {}", what, executable.string(), errno_text(error))));
  };
  // The temporary file sits in the executable's own directory so the later rename stays on one
  // filesystem. The dot prefix hides it, and mkostemp replaces XXXXXX with a unique suffix.
  std::string temporary =
      (executable.parent_path() / ("." + executable.filename().string() + ".update-XXXXXX"))
          .string();
  // O_CLOEXEC keeps the descriptor out of any program started later by execv.
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return fail("write the new executable beside", errno);

  // errno is saved before close and unlink can overwrite it, so the message names the original
  // failure.
  const auto abandon = [&](std::string_view what) {
    const int error = errno;
    ::close(fd);
    ::unlink(temporary.c_str());
    return fail(what, error);
  };
  std::size_t written = 0;
  while (written < bytes.size()) {
    // write may store fewer bytes than asked; the loop continues from the new offset and retries
    // on EINTR.
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return abandon("write the new executable beside");
    }
    written += static_cast<std::size_t>(n);
  }
  if (::fchmod(fd, 0755) != 0) return abandon("make the new executable runnable beside");
  // Data reaches disk before the rename makes it visible under the executable's name.
  if (::fsync(fd) != 0) return abandon("write the new executable beside");
  // After a close attempt the descriptor is not closed again; only the temporary file is removed.
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return fail("write the new executable beside", error);
  }
  // rename replaces the old file in one step, and a running process keeps the image it already
  // opened.
  if (::rename(temporary.c_str(), executable.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return fail("replace", error);
  }
  return {};
}

UpdateResult<void> ExecRestarter::restart() {
  // execv needs non-const char pointers and a null terminator; the pointers refer into args_,
  // which outlives the call.
  std::vector<char*> argv;
  for (auto& arg : args_) argv.push_back(arg.data());
  argv.push_back(nullptr);
  ::execv(executable_.c_str(), argv.data());
  // execv returns only on failure, so reaching this line always means an error.
  return std::unexpected(
      UpdateError(UpdateError::Kind::Restart,
                  fmt::format("cannot start {}: {}", executable_.string(), errno_text(errno))));
}

}  // namespace update

UpdatePhase UpdateState::phase() const {
  std::lock_guard lock(phase_mutex_);
  return phase_;
}

std::optional<Release> UpdateState::pending() const {
  std::lock_guard lock(pending_mutex_);
  return pending_;
}

std::optional<std::uint64_t> UpdateState::last_checked_ms() const {
  std::lock_guard lock(last_checked_mutex_);
  return last_checked_ms_;
}

void UpdateState::set_phase(UpdatePhase phase) {
  {
    std::lock_guard lock(phase_mutex_);
    phase_ = std::move(phase);
  }
  notify();
}

UpdatePhase UpdateState::finish_check(std::optional<Release> found, std::uint64_t now_ms) {
  {
    // The check time is recorded whatever was found, for check_due.
    std::lock_guard lock(last_checked_mutex_);
    last_checked_ms_ = now_ms;
  }
  UpdatePhase stored;
  {
    std::lock_guard lock(phase_mutex_);
    std::optional<std::string> version;
    if (found) version = found->version;
    stored = update::after_check(phase_, version);
    phase_ = stored;
    // A release is replaced only while Idle or Available, so one being installed or awaiting
    // restart stays pending. Here and in click, phase_mutex_ is taken before pending_mutex_, and
    // that order must be kept to avoid deadlock.
    if (stored.kind == UpdatePhase::Kind::Idle || stored.kind == UpdatePhase::Kind::Available) {
      std::lock_guard pending_lock(pending_mutex_);
      pending_ = std::move(found);
    }
  }
  // notify runs only after all locks are released.
  notify();
  return stored;
}

UpdateState::Click UpdateState::click() {
  Click click;
  {
    std::lock_guard lock(phase_mutex_);
    // Only Available with a pending release changes state; the other cases return the default
    // Click, so repeated clicks during Installing do nothing.
    switch (phase_.kind) {
      case UpdatePhase::Kind::Idle:
      case UpdatePhase::Kind::Installing:
        return click;
      case UpdatePhase::Kind::ReadyToRestart:
        click.kind = Click::Kind::Restart;
        click.version = phase_.version;
        return click;
      case UpdatePhase::Kind::Available: {
        std::lock_guard pending_lock(pending_mutex_);
        if (!pending_) return click;
        click.kind = Click::Kind::Install;
        click.release = pending_;
        click.version = phase_.version;
        // Switching to Installing under the lock makes a second click find Installing and return
        // without acting.
        phase_ = UpdatePhase::installing(phase_.version);
        break;
      }
    }
  }
  notify();
  return click;
}

namespace update {

bool check_due(std::optional<std::uint64_t> last_checked_ms, std::uint64_t now_ms) {
  // A missing record, or a clock that moved backwards, counts as due.
  if (!last_checked_ms || now_ms < *last_checked_ms) return true;
  return now_ms - *last_checked_ms >= check_interval_ms;
}

void check(UpdateState& state, const std::optional<std::string>& server_url, Http& http,
           const UpdaterConfig& config, Clock& clock) {
  if (!server_url) return;
  const std::string endpoint = update_endpoint(*server_url);
  // Text that is no URL at all ends the check silently; any other scheme is
  // refused by the updater below, with its message.
  if (const auto parsed = url::parse(endpoint);
      !parsed && parsed.error().kind() == UrlError::Kind::Invalid) {
    return;
  }
  auto updater = Updater::make(http, endpoint, config);
  if (!updater) {
    complain("update check skipped", updater.error());
    return;
  }
  auto found = updater->check();
  if (!found) {
    complain("update check failed", found.error());
    return;
  }
  // Only a successful check updates last_checked_ms, so a failed one is retried at the next due
  // wake.
  state.finish_check(std::move(*found), clock.unix_ms());
}

void wake(const UpdateState& state, Clock& clock, const std::function<void()>& run_check) {
  const auto last = state.last_checked_ms();
  if (check_due(last, clock.unix_ms())) run_check();
}

void run_schedule(std::stop_token stop, const UpdateState& state, Clock& clock,
                  const std::function<void()>& run_check, std::chrono::milliseconds interval) {
  std::mutex mutex;
  std::condition_variable_any sleeper;
  while (!stop.stop_requested()) {
    wake(state, clock, run_check);
    std::unique_lock lock(mutex);
    // The predicate is always false, so the wait ends only when interval passes or a stop is
    // requested; the local mutex exists only for the condition variable. interval sets how often
    // check_due is tested, not how often checks run.
    sleeper.wait_for(lock, stop, interval, [] { return false; });
  }
}

void install(UpdateState& state, Http& http, const UpdaterConfig& config, const Release& release,
             const std::string& version, const std::filesystem::path& executable) {
  auto package = download_package(http, config, release);
  UpdateResult<void> installed =
      package ? install_executable(*package, executable) : std::unexpected(package.error());
  if (installed) {
    state.set_phase(UpdatePhase::ready_to_restart(version));
    return;
  }
  complain(fmt::format("installing {} failed", version), installed.error());
  // The phase returns to Available and pending_ is not cleared here, so a later click can try
  // again.
  state.set_phase(UpdatePhase::available(version));
}

}  // namespace update
}  // namespace quorvelin
