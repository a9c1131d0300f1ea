#include "quorvelin/crash_reporting.hpp"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <sstream>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "quorvelin/text.hpp"
#include "quorvelin/url.hpp"

namespace quorvelin {

std::string CrashReportingError::message() const {
  switch (kind_) {
    case Kind::InvalidDatabase:
      return fmt::format("\"{}\" is not a BugSplat database name", detail_);
    case Kind::AlreadyRunning:
      return "the crash-report client is already running";
    case Kind::Io:
      return detail_;
  }
  return detail_;
}

namespace crash_reporting {
namespace {

constexpr int caught_signals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS};
constexpr std::size_t signal_count = std::size(caught_signals);
constexpr std::string_view report_suffix = ".report";
constexpr std::size_t max_frames = 64;

// Everything the signal handler reads is prepared beforehand in static
// storage: it allocates nothing and takes no lock.
struct Meta {
  std::array<char, 16384> data{};
  std::size_t size = 0;
};
Meta meta_buffers[2];
std::atomic<int> meta_current{0};
std::array<char, 4096> path_prefix{};  // "{reports_dir}/crash-{pid}-"
std::size_t path_prefix_size = 0;
struct sigaction previous_actions[signal_count];
std::atomic<bool> installed{false};
std::atomic_flag handling = ATOMIC_FLAG_INIT;
std::terminate_handler previous_terminate = nullptr;
alignas(16) std::array<char, 65536> alternate_stack{};

// The tags, kept as JSON in normal context and copied into the spare meta
// buffer after every change.
std::mutex tags_mutex;
nlohmann::ordered_json tags;

void publish_tags_locked() {
  const std::string line =
      "meta " + tags.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  const int spare = 1 - meta_current.load();
  Meta& meta = meta_buffers[spare];
  if (line.size() > meta.data.size()) return;  // keeps the last tags that fit
  std::copy(line.begin(), line.end(), meta.data.begin());
  meta.size = line.size();
  meta_current.store(spare);
}

void set_tag(const std::string& name, nlohmann::ordered_json value) {
  std::lock_guard lock(tags_mutex);
  tags[name] = std::move(value);
  publish_tags_locked();
}

// Async-signal-safe writing.
void write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

void write_text(int fd, const char* text) {
  std::size_t size = 0;
  while (text[size] != '\0') ++size;
  write_all(fd, text, size);
}

// Writes the digits of `value` in base 10 or 16 into `out`; returns the count.
std::size_t format_number(std::uint64_t value, unsigned base, char* out) {
  char digits[24];
  std::size_t n = 0;
  do {
    const auto digit = static_cast<unsigned>(value % base);
    digits[n++] = static_cast<char>(digit < 10 ? '0' + digit : 'a' + (digit - 10));
    value /= base;
  } while (value != 0);
  for (std::size_t i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
  return n;
}

void write_number(int fd, std::uint64_t value, unsigned base = 10) {
  char buffer[24];
  write_all(fd, buffer, format_number(value, base, buffer));
}

void write_report(int signal_number) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const auto ms = static_cast<std::uint64_t>(now.tv_sec) * 1000 +
                  static_cast<std::uint64_t>(now.tv_nsec / 1'000'000);

  // "{prefix}{ms}-{signal}.report", written under ".tmp" first so that the
  // uploader never takes a report that is still being written.
  char path[4200];
  char temporary[4200];
  std::size_t size = path_prefix_size;
  std::copy_n(path_prefix.data(), size, path);
  size += format_number(ms, 10, path + size);
  path[size++] = '-';
  size += format_number(static_cast<std::uint64_t>(signal_number), 10, path + size);
  for (char c : report_suffix) path[size++] = c;
  path[size] = '\0';
  std::copy_n(path, size, temporary);
  std::copy_n(".tmp", 5, temporary + size);

  const int fd = ::open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const Meta& meta = meta_buffers[meta_current.load()];
  write_all(fd, meta.data.data(), meta.size);
  write_text(fd, "signal ");
  write_number(fd, static_cast<std::uint64_t>(signal_number));
  write_text(fd, "\ntime_ms ");
  write_number(fd, ms);
  write_text(fd, "\n");

  // backtrace() loaded what it needs when the client started.
  void* frames[max_frames];
  const int count = ::backtrace(frames, static_cast<int>(max_frames));
  for (int i = 0; i < count; ++i) {
    write_text(fd, "frame 0x");
    write_number(fd, reinterpret_cast<std::uintptr_t>(frames[i]), 16);
    write_text(fd, "\n");
  }

  write_text(fd, "maps\n");
  const int maps = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (maps >= 0) {
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(maps, buffer, sizeof buffer)) > 0) {
      write_all(fd, buffer, static_cast<std::size_t>(n));
    }
    ::close(maps);
  }
  ::fsync(fd);
  ::close(fd);
  ::rename(temporary, path);
}

void on_fatal_signal(int signal_number, siginfo_t*, void*) {
  if (!handling.test_and_set()) write_report(signal_number);
  // Die of the same signal: the default action, delivered when the handler
  // returns (a faulting instruction also faults again).
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  ::sigaction(signal_number, &default_action, nullptr);
  ::raise(signal_number);
}

void on_terminate() {
  if (const auto current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& error) {
      set_tag("panic", error.what());
    } catch (...) {
      set_tag("panic", "an exception that is not a std::exception");
    }
  }
  if (previous_terminate != nullptr) previous_terminate();
  std::abort();
}

bool is_database_name(std::string_view name) {
  if (name.empty() || name.size() > 63 || name.front() == '-' || name.back() == '-') return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
  });
}

std::string random_boundary() {
  std::random_device random;
  return fmt::format("quorvelin-report-{:08x}{:08x}{:08x}", random(), random(), random());
}

struct Part {
  std::string name;
  std::string value;
};

std::string multipart(const std::string& boundary, const std::vector<Part>& fields,
                      const std::string& file_name, const std::string& file) {
  std::string body;
  for (const auto& [name, value] : fields) {
    body += fmt::format("--{}\r\nContent-Disposition: form-data; name=\"{}\"\r\n\r\n{}\r\n",
                        boundary, name, value);
  }
  body += fmt::format(
      "--{}\r\nContent-Disposition: form-data; name=\"upload_file\"; filename=\"{}\"\r\n"
      "Content-Type: text/plain\r\n\r\n",
      boundary, file_name);
  body += file;
  body += fmt::format("\r\n--{}--\r\n", boundary);
  return body;
}

std::string field_text(const nlohmann::json& meta, const char* key, std::string_view fallback) {
  const auto it = meta.find(key);
  return it != meta.end() && it->is_string() ? it->get<std::string>() : std::string(fallback);
}

}  // namespace

std::optional<std::string> database_from(const char* value) {
  if (value == nullptr) return std::string(default_database);
  const std::string_view raw(value);
  if (text::to_valid_utf8(raw) != raw) return std::string(default_database);
  const std::string_view trimmed = text::trim(raw);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::string upload_url(const Options& options) {
  const std::string base = options.service_url.empty()
                               ? fmt::format("https://{}.bugsplat.com", options.database)
                               : std::string(url::strip_trailing_slashes(options.service_url));
  return base + "/post/bp/crash/postBP.php";
}

CrashReportingResult<std::unique_ptr<Client>> Client::start(Options options) {
  using Kind = CrashReportingError::Kind;
  if (!is_database_name(options.database)) {
    return std::unexpected(CrashReportingError(Kind::InvalidDatabase, options.database));
  }
  if (installed.load()) return std::unexpected(CrashReportingError(Kind::AlreadyRunning));

  std::error_code error;
  std::filesystem::create_directories(options.reports_dir, error);
  if (!error) {
    std::filesystem::permissions(options.reports_dir, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, error);
  }
  if (error) {
    return std::unexpected(CrashReportingError(
        Kind::Io,
        fmt::format("cannot create {}: {}", options.reports_dir.string(), error.message())));
  }
  const std::string prefix = (options.reports_dir / fmt::format("crash-{}-", ::getpid())).string();
  if (prefix.size() + 64 > path_prefix.size()) {
    return std::unexpected(CrashReportingError(
        Kind::Io,
        fmt::format("the report directory's path is too long: {}", options.reports_dir.string())));
  }
  std::copy(prefix.begin(), prefix.end(), path_prefix.begin());
  path_prefix_size = prefix.size();

  {
    std::lock_guard lock(tags_mutex);
    tags = nlohmann::ordered_json::object();
    tags["database"] = options.database;
    tags["application"] = options.application;
    tags["version"] = options.version;
    tags["attributes"] = nlohmann::ordered_json::object();
    publish_tags_locked();
  }

  // The first backtrace() loads the unwinder, which a signal handler must not do.
  void* warm[4];
  ::backtrace(warm, 4);

  // A stack of its own, so that a stack overflow on the main thread still
  // gets its report written.
  stack_t stack{};
  stack.ss_sp = alternate_stack.data();
  stack.ss_size = alternate_stack.size();
  ::sigaltstack(&stack, nullptr);

  struct sigaction action {};
  action.sa_sigaction = on_fatal_signal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < signal_count; ++i) {
    if (::sigaction(caught_signals[i], &action, &previous_actions[i]) != 0) {
      const int code = errno;
      for (std::size_t j = 0; j < i; ++j)
        ::sigaction(caught_signals[j], &previous_actions[j], nullptr);
      return std::unexpected(CrashReportingError(
          Kind::Io, fmt::format("cannot install the crash handler: {}", std::strerror(code))));
    }
  }
  previous_terminate = std::set_terminate(on_terminate);
  handling.clear();
  installed.store(true);
  return std::unique_ptr<Client>(new Client(std::move(options)));
}

Client::~Client() {
  for (std::size_t i = 0; i < signal_count; ++i) {
    ::sigaction(caught_signals[i], &previous_actions[i], nullptr);
  }
  std::set_terminate(previous_terminate);
  installed.store(false);
}

bool Client::running() const { return installed.load(); }

void Client::set_description(std::string_view description) {
  set_tag("description", std::string(description));
}

void Client::set_key(std::string_view key) { set_tag("key", std::string(key)); }

void Client::set_attribute(std::string_view name, std::string_view value) {
  std::lock_guard lock(tags_mutex);
  tags["attributes"][std::string(name)] = std::string(value);
  publish_tags_locked();
}

std::unique_ptr<Client> start(const char* database_variable, Options options) {
  auto database = database_from(database_variable);
  if (!database) return nullptr;
  options.database = std::move(*database);
  auto client = Client::start(std::move(options));
  if (!client) {
    std::fputs(
        fmt::format("quorvelin: crash reporting is off: {}\n", client.error().message()).c_str(),
        stderr);
    return nullptr;
  }
  return std::move(*client);
}

std::size_t upload_pending(Http& http, const Options& options) {
  std::error_code error;
  std::vector<std::filesystem::path> reports;
  for (const auto& entry : std::filesystem::directory_iterator(options.reports_dir, error)) {
    const auto& path = entry.path();
    if (entry.is_regular_file(error) && path.string().ends_with(report_suffix)) {
      reports.push_back(path);
    }
  }
  std::sort(reports.begin(), reports.end());

  const std::string url = upload_url(options);
  std::size_t sent = 0;
  for (const auto& path : reports) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    const std::string report = text::to_valid_utf8(content.str());

    nlohmann::json meta = nlohmann::json::object();
    if (report.starts_with("meta ")) {
      auto parsed = nlohmann::json::parse(report.substr(5, report.find('\n') - 5), nullptr, false);
      if (parsed.is_object()) meta = std::move(parsed);
    }
    const auto attributes = meta.contains("attributes") && meta["attributes"].is_object()
                                ? meta["attributes"]
                                : nlohmann::json::object();
    const std::vector<Part> fields = {
        {"database", options.database},
        {"appName", field_text(meta, "application", options.application)},
        {"appVersion", field_text(meta, "version", options.version)},
        {"description", field_text(meta, "description", "")},
        {"appKey", field_text(meta, "key", "")},
        {"attributes", attributes.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)},
    };
    const std::string boundary = random_boundary();
    const std::string body = multipart(boundary, fields, path.filename().string(), report);
    const HttpHeader headers[] = {
        {"content-type", fmt::format("multipart/form-data; boundary={}", boundary)}};
    const auto response = http.request("POST", url, headers, body);
    if (!response || response->status < 200 || response->status > 299) {
      const std::string why = response ? fmt::format("the service answered {}", response->status)
                                       : response.error().message();
      std::fputs(fmt::format("quorvelin: crash report upload failed: {}\n", why).c_str(), stderr);
      break;
    }
    std::filesystem::remove(path, error);
    ++sent;
  }
  return sent;
}

}  // namespace crash_reporting
}  // namespace quorvelin
