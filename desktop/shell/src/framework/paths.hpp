#pragma once
// The application's own folders, named by its identifier under the XDG base
// directories.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "framework/error.hpp"

namespace quorvelin::framework {

struct Paths {
  std::filesystem::path config_dir;   // settings, tokens, the span store
  std::filesystem::path data_dir;     // website data of the page (local storage, IndexedDB)
  std::filesystem::path cache_dir;    // the web view's caches
  std::filesystem::path log_dir;      // log files
  std::filesystem::path runtime_dir;  // the single-instance lock and socket

  bool operator==(const Paths&) const = default;
};

// Reads one environment variable; nothing when unset.
using EnvLookup = std::function<std::optional<std::string>(std::string_view)>;

// The process environment.
std::optional<std::string> process_env(std::string_view name);

// The folders of the application `identifier`: each base directory comes from
// its XDG variable when that holds an absolute path, else from its default
// under HOME. The runtime directory falls back to a per-user folder in the
// temporary directory. Fails only when a folder is needed and HOME is unset or
// relative.
Result<Paths> resolve_paths(std::string_view identifier, const EnvLookup& env = process_env);

}  // namespace quorvelin::framework
