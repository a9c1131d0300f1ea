#pragma once
// Starts the stand-in time-tracking server (testserver/) on a free port of
// 127.0.0.1 for one test, and stops it afterwards.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace quorvelin::testing {

class StandInServer {
 public:
  // The compiled server; `make test` builds it before the tests run.
  static std::filesystem::path main_script() { return QUORVELIN_TESTSERVER_MAIN; }
  // Without the npm build (a native-only build) the tests that need the
  // server skip; in a full build they always run.
  static bool available() {
#ifdef QUORVELIN_TESTSERVER_BUILT
    return true;
#else
    return std::filesystem::exists(main_script());
#endif
  }

  explicit StandInServer(std::vector<std::string> extra_args = {}) {
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> args{"node", main_script().string(), "--port", "0"};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const int spawned = posix_spawnp(&pid_, "node", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
      ::close(out[0]);
      throw std::runtime_error("cannot start node");
    }
    // The first line is "listening on http://127.0.0.1:PORT" (or https://).
    std::string line;
    char c = 0;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    stdout_ = out[0];
    const auto at = line.rfind(' ');
    if (!line.starts_with("listening on http") || at == std::string::npos) {
      stop();
      throw std::runtime_error("stand-in server did not start: " + line);
    }
    origin_ = line.substr(at + 1);
    port_ = std::stoi(origin_.substr(origin_.rfind(':') + 1));
  }
  ~StandInServer() { stop(); }
  StandInServer(const StandInServer&) = delete;
  StandInServer& operator=(const StandInServer&) = delete;

  // For example "http://127.0.0.1:41234", or "https://…" when started with
  // "--https-cert" and "--https-key".
  [[nodiscard]] const std::string& origin() const noexcept { return origin_; }
  [[nodiscard]] int port() const noexcept { return port_; }

 private:
  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
    }
    if (stdout_ >= 0) ::close(stdout_);
    stdout_ = -1;
  }

  pid_t pid_ = -1;
  int stdout_ = -1;
  std::string origin_;
  int port_ = 0;
};

}  // namespace quorvelin::testing
