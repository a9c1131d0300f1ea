#pragma once
// Outside tools the update and crash tests drive: a child process to crash in,
// the openssl command for a certificate the test trusts, and the minisign
// command for signed releases.

#include <fcntl.h>
#include <openssl/evp.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "files.hpp"
#include "temp_dir.hpp"

extern char** environ;

namespace quorvelin::testing {

inline std::string base64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// Runs a program with its output thrown away; its exit status.
inline int run_tool(std::vector<std::string> args) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// How a child process ended, and what it wrote to standard error.
struct ChildEnd {
  bool exited = false;
  int exit_code = -1;
  int signal = 0;  // the signal that killed it, 0 when it exited
  std::string err;
};

// Runs `body` in a forked child with standard error going to a file. The
// child ends with `body`'s return value unless it dies first.
inline ChildEnd run_in_child(const std::function<int()>& body) {
  TempDir dir;
  const std::string err_path = dir.file("stderr");
  std::fflush(stderr);
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int fd = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
    const int code = body();
    std::fflush(stderr);
    ::_exit(code);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ChildEnd end;
  end.exited = WIFEXITED(status);
  end.exit_code = end.exited ? WEXITSTATUS(status) : -1;
  end.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  end.err = read_file(err_path);
  return end;
}

// A certificate authority made for one test and a certificate for 127.0.0.1
// that it signed, as PEM files.
class TestCertificate {
 public:
  TestCertificate() {
    const auto ec =
        std::vector<std::string>{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"};
    std::vector<std::string> ca{"openssl", "req", "-x509"};
    ca.insert(ca.end(), ec.begin(), ec.end());
    ca.insert(ca.end(), {"-keyout", dir_.file("ca.key"), "-out", ca_file(), "-days", "2", "-subj",
                         "/CN=Quorvelin test CA", "-addext", "basicConstraints=critical,CA:TRUE",
                         "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
    std::vector<std::string> request{"openssl", "req"};
    request.insert(request.end(), ec.begin(), ec.end());
    request.insert(request.end(), {"-keyout", key_file(), "-out", dir_.file("server.csr"), "-subj",
                                   "/CN=127.0.0.1"});
    write_file(dir_.file("server.ext"), "subjectAltName=IP:127.0.0.1\n");
    const std::vector<std::string> sign{"openssl",
                                        "x509",
                                        "-req",
                                        "-in",
                                        dir_.file("server.csr"),
                                        "-CA",
                                        ca_file(),
                                        "-CAkey",
                                        dir_.file("ca.key"),
                                        "-CAcreateserial",
                                        "-out",
                                        cert_file(),
                                        "-days",
                                        "2",
                                        "-extfile",
                                        dir_.file("server.ext")};
    if (run_tool(ca) != 0 || run_tool(request) != 0 || run_tool(sign) != 0) {
      throw std::runtime_error("openssl could not make the test certificate");
    }
  }

  [[nodiscard]] std::string ca_file() const { return dir_.file("ca.pem"); }
  [[nodiscard]] std::string cert_file() const { return dir_.file("server.pem"); }
  [[nodiscard]] std::string key_file() const { return dir_.file("server.key"); }
  // The stand-in server's arguments for HTTPS with this certificate.
  [[nodiscard]] std::vector<std::string> server_args() const {
    return {"--https-cert", cert_file(), "--https-key", key_file()};
  }

 private:
  TempDir dir_;
};

// A passwordless minisign key pair made with the minisign command.
class MinisignKey {
 public:
  MinisignKey() {
    // The key file's comment names the key id in hex without leading zeros,
    // so about one key in sixteen has a shorter file than the 152-character
    // base64 form the build setting takes; make another such key then.
    for (int attempt = 0; attempt < 64; ++attempt) {
      if (run_tool({"minisign", "-G", "-f", "-W", "-p", dir_.file("key.pub"), "-s",
                    dir_.file("key.sec")}) != 0) {
        throw std::runtime_error("minisign could not make a key");
      }
      if (public_key_base64().size() == 152) return;
    }
    throw std::runtime_error("minisign made no key of the usual length");
  }

  // The public key file's text, and that text as one line of base64.
  [[nodiscard]] std::string public_key_text() const { return read_file(dir_.file("key.pub")); }
  [[nodiscard]] std::string public_key_base64() const { return base64(public_key_text()); }

  // The signature file's text for `content`; `legacy` makes the plain "Ed" form.
  [[nodiscard]] std::string sign(std::string_view content, const std::string& trusted_comment,
                                 bool legacy = false) const {
    const std::string file = dir_.file("payload");
    const std::string signature = dir_.file("payload.minisig");
    write_file(file, content);
    std::vector<std::string> args{"minisign", "-S",      "-s", dir_.file("key.sec"), "-m", file,
                                  "-x",       signature, "-t", trusted_comment};
    if (legacy) args.emplace_back("-l");
    if (run_tool(args) != 0) throw std::runtime_error("minisign could not sign");
    return read_file(signature);
  }

 private:
  TempDir dir_;
};

}  // namespace quorvelin::testing
