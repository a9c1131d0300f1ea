#pragma once
// The single-instance guard: the first copy of the program holds a lock in
// the runtime directory and listens on a Unix socket beside it; a later copy
// finds the lock taken, hands its launch to the first over the socket and
// ends.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "framework/error.hpp"

namespace quorvelin::framework {

struct Launch {
  std::vector<std::string> args;
  std::string cwd;
};

class InstanceGuard {
 public:
  struct AnotherInstance {};
  using Acquired = std::variant<std::unique_ptr<InstanceGuard>, AnotherInstance>;

  // Takes the lock in `dir` (created with mode 0700) and opens the socket; or
  // reports that another instance holds the lock.
  static Result<Acquired> acquire(const std::filesystem::path& dir);

  InstanceGuard(const InstanceGuard&) = delete;
  InstanceGuard& operator=(const InstanceGuard&) = delete;
  ~InstanceGuard();

  // Starts taking launches on the main loop. Only peers of the same user are
  // heard.
  void listen(std::function<void(const Launch&)> on_launch);

 private:
  InstanceGuard(int lock_fd, int socket_fd, std::filesystem::path socket_path);
  static int on_readable(int fd, unsigned condition, void* data);
  void accept_pending();

  int lock_fd_;
  int socket_fd_;
  std::filesystem::path socket_path_;
  unsigned source_ = 0;
  std::function<void(const Launch&)> on_launch_;
};

// Hands a launch to the instance that holds the lock in `dir`, retrying until
// `deadline` while that instance is still starting.
Result<void> notify_instance(const std::filesystem::path& dir, const Launch& launch,
                             std::chrono::milliseconds deadline = std::chrono::seconds(5));

}  // namespace quorvelin::framework
