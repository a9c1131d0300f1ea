/*
 * Builds the application's folders from XDG variables read through an injectable lookup. Empty or
 * relative values count as unset, and HOME is consulted only for the folders that need it.
 */
#include "framework/paths.hpp"

#include <unistd.h>

#include <cstdlib>

namespace quorvelin::framework {
namespace {

std::optional<std::filesystem::path> absolute_var(const EnvLookup& env, std::string_view name) {
  auto value = env(name);
  if (!value || value->empty()) return std::nullopt;
  std::filesystem::path path(*value);
  if (!path.is_absolute()) return std::nullopt;  // the XDG rules ignore relative values
  return path;
}

}  // namespace

std::optional<std::string> process_env(std::string_view name) {
  // Copied because getenv needs a null-terminated name, and a string_view need not end in one.
  const std::string key(name);
  const char* value = std::getenv(key.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

Result<Paths> resolve_paths(std::string_view identifier, const EnvLookup& env) {
  const auto home = absolute_var(env, "HOME");
  // HOME is needed only when a variable is missing: with XDG_CONFIG_HOME unset, HOME=/home/u and
  // identifier app, config becomes /home/u/.config/app.
  auto base = [&](std::string_view var,
                  std::string_view fallback) -> Result<std::filesystem::path> {
    if (auto dir = absolute_var(env, var)) return *dir;
    if (!home) return fail(FrameworkError::Kind::HomeUnknown);
    return *home / fallback;
  };

  auto config = base("XDG_CONFIG_HOME", ".config");
  if (!config) return std::unexpected(config.error());
  auto data = base("XDG_DATA_HOME", ".local/share");
  if (!data) return std::unexpected(data.error());
  auto cache = base("XDG_CACHE_HOME", ".cache");
  if (!cache) return std::unexpected(cache.error());
  auto state = base("XDG_STATE_HOME", ".local/state");
  if (!state) return std::unexpected(state.error());

  std::filesystem::path runtime;
  if (auto dir = absolute_var(env, "XDG_RUNTIME_DIR")) {
    runtime = *dir;
  } else {
    auto tmp = absolute_var(env, "TMPDIR").value_or(std::filesystem::path("/tmp"));
    // The user id keeps users apart in a shared temporary directory: uid 1000 gives
    // /tmp/quorvelin-runtime-1000, and the identifier is appended after that.
    runtime = tmp / ("quorvelin-runtime-" + std::to_string(::getuid()));
  }

  const std::string id(identifier);
  return Paths{
      .config_dir = *config / id,
      .data_dir = *data / id,
      .cache_dir = *cache / id,
      .log_dir = *state / id / "logs",
      .runtime_dir = runtime / id,
  };
}

}  // namespace quorvelin::framework
