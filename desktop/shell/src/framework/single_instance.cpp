/*
 * Lets one copy of the program own a runtime directory while later copies hand it their launch.
 * acquire makes the directory private, takes an exclusive flock on instance.lock and binds a
 * non-blocking listening socket beside it; a lock already held yields AnotherInstance. listen
 * hooks the socket into the GLib main loop, where each same-user connection is read to its end,
 * acknowledged and parsed into a Launch for the callback. notify_instance is the other side: it
 * connects, sends JSON, closes its write half and waits for the acknowledgement.
 */
#include "framework/single_instance.hpp"

#include <fcntl.h>
#include <glib-unix.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace quorvelin::framework {
namespace {

constexpr std::size_t max_launch_bytes = 64 * 1024;
constexpr int read_timeout_ms = 1000;

std::unexpected<FrameworkError> io_error(std::string_view what, int error) {
  return fail(FrameworkError::Kind::Io, fmt::format("{}: {}", what, std::strerror(error)));
}

Result<sockaddr_un> socket_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  // sun_path must also hold the terminating NUL, hence the >= test and the size + 1 copy.
  if (text.size() >= sizeof(address.sun_path)) {
    return fail(FrameworkError::Kind::Io, "the instance socket path is too long: " + text);
  }
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

Result<void> make_private_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec)
    return fail(FrameworkError::Kind::Io,
                fmt::format("cannot create {}: {}", dir.string(), ec.message()));
  struct stat info {};
  // lstat does not follow a symlink, so a link in place of the directory fails the S_ISDIR check.
  if (::lstat(dir.c_str(), &info) != 0) return io_error("cannot inspect " + dir.string(), errno);
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) {
    return fail(FrameworkError::Kind::Io, dir.string() + " is not a directory of this user");
  }
  // chmod runs only when group or other bits are set, so an existing 0700 directory is left alone.
  if ((info.st_mode & 0077U) != 0 && ::chmod(dir.c_str(), 0700) != 0) {
    return io_error("cannot restrict " + dir.string(), errno);
  }
  return {};
}

// Reads until end of stream, a size limit or a quiet second.
std::optional<std::string> read_all(int fd) {
  std::string data;
  char buffer[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, read_timeout_ms);
    // A second without data, or a poll error, drops the message.
    if (ready <= 0) return std::nullopt;
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return std::nullopt;
    }
    if (n == 0) return data;
    data.append(buffer, static_cast<std::size_t>(n));
    if (data.size() > max_launch_bytes) return std::nullopt;
  }
}

}  // namespace

InstanceGuard::InstanceGuard(int lock_fd, int socket_fd, std::filesystem::path socket_path)
    : lock_fd_(lock_fd), socket_fd_(socket_fd), socket_path_(std::move(socket_path)) {}

InstanceGuard::~InstanceGuard() {
  if (source_ != 0) g_source_remove(source_);
  ::unlink(socket_path_.c_str());
  ::close(socket_fd_);
  ::close(lock_fd_);  // releases the lock
}

Result<InstanceGuard::Acquired> InstanceGuard::acquire(const std::filesystem::path& dir) {
  if (auto made = make_private_dir(dir); !made) return std::unexpected(made.error());
  const auto lock_path = dir / "instance.lock";
  const int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd < 0) return io_error("cannot open " + lock_path.string(), errno);
  // Without LOCK_NB this call would block; EWOULDBLOCK means another process holds the lock and is
  // not treated as an error.
  if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(lock_fd);
    if (error == EWOULDBLOCK) return Acquired(AnotherInstance{});
    return io_error("cannot lock " + lock_path.string(), error);
  }

  // The socket file is unlinked only after the lock is held, so a live instance's socket is never
  // removed. Removing a leftover file matters because bind fails on an existing path.
  const auto socket_path = dir / "instance.sock";
  auto address = socket_address(socket_path);
  if (!address) {
    ::close(lock_fd);
    return std::unexpected(address.error());
  }
  ::unlink(socket_path.c_str());  // left by a copy that ended without cleaning up
  // Non-blocking, so the accept loop ends with a failed accept4 instead of stalling the main loop.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    const int error = errno;
    ::close(lock_fd);
    return io_error("cannot create the instance socket", error);
  }
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0 ||
      ::listen(fd, 8) != 0) {
    const int error = errno;
    ::close(fd);
    ::close(lock_fd);
    return io_error("cannot listen on " + socket_path.string(), error);
  }
  return Acquired(std::unique_ptr<InstanceGuard>(new InstanceGuard(lock_fd, fd, socket_path)));
}

void InstanceGuard::listen(std::function<void(const Launch&)> on_launch) {
  on_launch_ = std::move(on_launch);
  // Later calls only replace the callback. The source is added once and removed by the destructor,
  // so the raw this pointer is not used after destruction.
  if (source_ == 0) {
    source_ = g_unix_fd_add(socket_fd_, G_IO_IN,
                            reinterpret_cast<GUnixFDSourceFunc>(&InstanceGuard::on_readable), this);
  }
}

int InstanceGuard::on_readable(int, unsigned, void* data) {
  static_cast<InstanceGuard*>(data)->accept_pending();
  return G_SOURCE_CONTINUE;
}

void InstanceGuard::accept_pending() {
  for (;;) {
    // Drains every pending connection each time the socket becomes readable.
    const int client = ::accept4(socket_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;  // nothing more waiting (or a transient error)
    ucred peer{};
    socklen_t length = sizeof peer;
    // A peer of another user, or one whose credentials cannot be read, is closed unread and
    // unacknowledged.
    const bool same_user = ::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 &&
                           peer.uid == ::getuid();
    std::optional<std::string> text = same_user ? read_all(client) : std::nullopt;
    // The acknowledgement goes only to a fully read message, and it is what notify_instance waits
    // for.
    if (text) {
      static constexpr char ack[] = "ok\n";
      (void)::send(client, ack, sizeof ack - 1, MSG_NOSIGNAL);
    }
    ::close(client);
    if (!text) continue;
    auto parsed = nlohmann::json::parse(*text, nullptr, false);
    Launch launch;
    // Text that is not JSON still delivers an empty Launch. Non-string args are skipped, and a
    // missing cwd stays empty.
    if (parsed.is_object()) {
      if (auto args = parsed.find("args"); args != parsed.end() && args->is_array()) {
        for (const auto& arg : *args) {
          if (arg.is_string()) launch.args.push_back(arg.get<std::string>());
        }
      }
      if (auto cwd = parsed.find("cwd"); cwd != parsed.end() && cwd->is_string()) {
        launch.cwd = cwd->get<std::string>();
      }
    }
    if (on_launch_) on_launch_(launch);
  }
}

Result<void> notify_instance(const std::filesystem::path& dir, const Launch& launch,
                             std::chrono::milliseconds deadline) {
  auto address = socket_address(dir / "instance.sock");
  if (!address) return std::unexpected(address.error());
  nlohmann::json message{{"args", launch.args}, {"cwd", launch.cwd}};
  const std::string text = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);

  // Failed connects are retried every 50 ms until the deadline, about 100 attempts for the default
  // 5 seconds. This covers an instance that holds the lock but is not yet listening.
  const auto until = std::chrono::steady_clock::now() + deadline;
  int last_error = 0;
  for (;;) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return io_error("cannot create a socket", errno);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) == 0) {
      std::size_t sent = 0;
      while (sent < text.size()) {
        const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
      }
      ::shutdown(fd, SHUT_WR);
      char ack[8];
      pollfd p{fd, POLLIN, 0};
      // The write half was closed above, so the reader's read returns 0, which ends read_all and
      // sends the acknowledgement. Once connected there is no retry: a short send or no reply
      // within 5 seconds is a failure.
      const bool answered =
          sent == text.size() && ::poll(&p, 1, 5000) > 0 && ::recv(fd, ack, sizeof ack, 0) > 0;
      ::close(fd);
      if (answered) return {};
      return fail(FrameworkError::Kind::Io, "the running instance did not answer");
    }
    last_error = errno;
    ::close(fd);
    if (std::chrono::steady_clock::now() >= until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return io_error("cannot reach the running instance", last_error);
}

}  // namespace quorvelin::framework
