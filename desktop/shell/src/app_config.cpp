/*
 * Assembles the fixed application context: name, version, identifier, one 1100 by 800 window, page
 * scripts, command permissions and the updater's plugin settings. The version, updater key and
 * update origin come from build macros, and the build stops if any of them is undefined.
 * acl_tables grants the shell's own commands and the listed plugin commands to the local window
 * "main". parse_semver checks the built-in version before inner stores it. build_context runs a
 * builder, inner by default, on a thread of its own with a larger stack and turns any exception it
 * throws into a ContextError.
 */
#include "app_config.hpp"

#include <pthread.h>

#include <cstring>
#include <exception>
#include <optional>

#include <fmt/format.h>

#include "framework/bridge.hpp"

#ifndef QUORVELIN_VERSION
#error "QUORVELIN_VERSION must be defined by the build"
#endif
#ifndef QUORVELIN_UPDATER_PUBKEY
#error "QUORVELIN_UPDATER_PUBKEY must be defined by the build"
#endif
#ifndef QUORVELIN_UPDATE_ORIGIN
#error "QUORVELIN_UPDATE_ORIGIN must be defined by the build"
#endif

namespace quorvelin::app_config {
namespace {

// Bound at compile time from the build macros; version() and updater_pubkey() return views of
// these constants, which live for the whole program.
constexpr std::string_view version_text = QUORVELIN_VERSION;
constexpr std::string_view pubkey_text = QUORVELIN_UPDATER_PUBKEY;
// Only the length is checked when building; the content is passed through unread into the updater
// settings.
static_assert(pubkey_text.size() == 152, "the updater key is 152 characters of base64");

// Granted commands of the framework's groups, by group short name.
struct Group {
  std::string_view name;
  std::vector<std::string_view> commands;
};

// Built once on the first call and shared afterwards; initialising a function-local static is
// thread-safe in C++.
const std::vector<Group>& granted_groups() {
  static const std::vector<Group> groups{
      {"app",
       {"bundle_type", "framework_version", "identifier", "name", "register_listener",
        "remove_listener", "supports_multiple_windows", "version"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append",
        "create_default",
        "get",
        "insert",
        "is_checked",
        "is_enabled",
        "items",
        "new",
        "popup",
        "prepend",
        "remove",
        "remove_at",
        "set_accelerator",
        "set_as_app_menu",
        "set_as_help_menu_for_nsapp",
        "set_as_window_menu",
        "set_as_windows_menu_for_nsapp",
        "set_checked",
        "set_enabled",
        "set_icon",
        "set_text",
        "text"}},
      {"path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
        "resolve_directory"}},
      {"resources", {"close"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
        "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path",
        "set_title", "set_tooltip", "set_visible"}},
      {"webview",
       {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window",
       {"activity_name",
        "available_monitors",
        "current_monitor",
        "cursor_position",
        "get_all_windows",
        "hide",
        "inner_position",
        "inner_size",
        "internal_toggle_maximize",
        "is_always_on_top",
        "is_closable",
        "is_decorated",
        "is_enabled",
        "is_focused",
        "is_fullscreen",
        "is_maximizable",
        "is_maximized",
        "is_minimizable",
        "is_minimized",
        "is_resizable",
        "is_visible",
        "monitor_from_point",
        "outer_position",
        "outer_size",
        "primary_monitor",
        "scale_factor",
        "scene_identifier",
        "set_focus",
        "set_theme",
        "show",
        "theme",
        "title",
        "unminimize"}},
      {"crash-report", {"report_error"}},
  };
  return groups;
}

}  // namespace

std::string_view version() { return version_text; }
std::string_view updater_pubkey() { return pubkey_text; }

// Bare command names, granted in acl_tables without a plugin prefix; the same fourteen names make
// up the dispatch table in commands.cpp.
const std::vector<std::string>& desktop_commands() {
  static const std::vector<std::string> commands{
      "desktop_state",
      "sign_in",
      "sign_out",
      "get_access_token",
      "refresh_access_token",
      "reject_access_token",
      "save_server_url",
      "captured_today",
      "record_span",
      "start_timer",
      "set_capture_paused",
      "set_private_mode",
      "resolve_idle_return",
      "request_accessibility_permission",
  };
  return commands;
}

framework::AclTables acl_tables() {
  // The single grant every entry shares: local context, no URL pattern, the window pattern "main"
  // and no webview patterns.
  const framework::Grant main_local{
      .context = framework::Grant::Context::Local,
      .url_pattern = {},
      .window_patterns = {std::string(main_window)},
      .webview_patterns = {},
  };
  framework::AclTables tables;
  tables.app_manifest = true;
  // Assignment replaces any earlier entry, so a name listed twice still maps to one grant.
  for (const auto& command : desktop_commands()) tables.allowed[command] = {main_local};
  for (const auto& group : granted_groups()) {
    for (auto command : group.commands) {
      // For example, the group "window" with the command "hide" gives the key
      // "plugin:window|hide".
      tables.allowed[fmt::format("plugin:{}|{}", group.name, command)] = {main_local};
    }
  }
  return tables;
}

// The parts are consumed in order, and any text left over makes the whole parse fail, so "1.2" and
// "1.2.3 " both give nothing.
std::optional<framework::SemVer> parse_semver(std::string_view text) {
  framework::SemVer out;
  auto number = [&](std::string_view& rest, std::uint64_t& value) {
    // A number must start with a digit, and a leading zero is allowed only as the whole number:
    // "0" passes, "01" fails.
    if (rest.empty() || rest[0] < '0' || rest[0] > '9') return false;
    if (rest[0] == '0' && rest.size() > 1 && rest[1] >= '0' && rest[1] <= '9') return false;
    value = 0;
    while (!rest.empty() && rest[0] >= '0' && rest[0] <= '9') {
      // Stops before value * 10 + 9 could pass UINT64_MAX, so numbers close to the maximum are
      // refused rather than wrapped.
      if (value > (UINT64_MAX - 9) / 10) return false;
      value = value * 10 + static_cast<std::uint64_t>(rest[0] - '0');
      rest.remove_prefix(1);
    }
    return true;
  };
  // Dot-separated pieces of ASCII letters, digits and hyphens; an empty part or an empty piece, as
  // in "rc..1" or "rc.", fails.
  auto identifiers = [](std::string_view part) {
    if (part.empty()) return false;
    std::size_t start = 0;
    for (;;) {
      const auto dot = part.find('.', start);
      // With no further dot the count is npos, so substr takes the rest of the part.
      const auto piece = part.substr(start, dot == std::string_view::npos ? dot : dot - start);
      if (piece.empty()) return false;
      for (char c : piece) {
        const bool ok =
            (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
        if (!ok) return false;
      }
      if (dot == std::string_view::npos) return true;
      start = dot + 1;
    }
  };
  std::string_view rest = text;
  if (!number(rest, out.major) || !rest.starts_with('.')) return std::nullopt;
  rest.remove_prefix(1);
  if (!number(rest, out.minor) || !rest.starts_with('.')) return std::nullopt;
  rest.remove_prefix(1);
  if (!number(rest, out.patch)) return std::nullopt;
  if (rest.starts_with('-')) {
    rest.remove_prefix(1);
    const auto plus = rest.find('+');
    out.pre = std::string(rest.substr(0, plus));
    if (!identifiers(out.pre)) return std::nullopt;
    // rest keeps the '+' so that the build block below sees it; with no '+' the pre-release took
    // everything and rest becomes empty.
    rest = plus == std::string_view::npos ? std::string_view{} : rest.substr(plus);
  }
  if (rest.starts_with('+')) {
    rest.remove_prefix(1);
    out.build = std::string(rest);
    if (!identifiers(out.build)) return std::nullopt;
    rest = {};
  }
  // Reached when the patch is followed by something other than '-' or '+', as in "1.2.3x".
  if (!rest.empty()) return std::nullopt;
  return out;
}

}  // namespace quorvelin::app_config

namespace quorvelin::run {

framework::Context inner(std::shared_ptr<const framework::AssetTable> assets) {
  using namespace app_config;
  framework::Context context;
  context.product_name = std::string(product_name);
  context.version = std::string(version());
  context.identifier = std::string(identifier);

  framework::WindowConfig main;
  main.label = std::string(main_window);
  main.url = "app/";
  main.title = std::string(product_name);
  main.width = 1100;
  main.height = 800;
  context.windows.push_back(std::move(main));

  context.dev_url = "http://127.0.0.1:8787/";
  context.content_security_policy = std::nullopt;
  context.freeze_prototype = false;
  context.global_script_object = true;
  context.assets = std::move(assets);

  // Built-in constants, checked by the tests: a failure here is a build fault.
  auto semver = parse_semver(version());
  // Run through build_context, this throw happens on the builder thread and comes back as
  // BuilderFailed carrying this text.
  if (!semver) throw std::logic_error("the built-in version is not a semantic version");
  context.package = framework::PackageInfo{
      .name = std::string(product_name),
      .version = *semver,
      .authors = "Nimbrel Studio",
      .description = "Quorvelin desktop agent",
      .package_name = "quorvelin-desktop",
  };

  // The core bridge script goes first, then the plugin scripts in the order they are returned.
  context.page_scripts.push_back(framework::bridge::core_script());
  for (const auto& script : framework::bridge::plugin_scripts())
    context.page_scripts.push_back(script);

  // acl_tables builds a fresh table on each call; the context holds it as a shared const object.
  context.acl = std::make_shared<const framework::AclTables>(acl_tables());

  nlohmann::ordered_json updater = nlohmann::ordered_json::object();
  // The origin and path are joined by plain concatenation, not formatting, so the {{...}}
  // placeholders stay in the endpoint text exactly as written.
  updater["endpoints"] = nlohmann::ordered_json::array(
      {std::string(QUORVELIN_UPDATE_ORIGIN) + std::string(updater_endpoint_path)});
  updater["pubkey"] = std::string(updater_pubkey());
  updater["requireSignedVersion"] = true;
  context.plugins = nlohmann::ordered_json::object();
  context.plugins["updater"] = std::move(updater);
  return context;
}

// The ThreadSpawn detail is the strerror text of the failing pthread call; the BuilderFailed
// detail is the exception's what() text, empty when the builder threw something not derived from
// std::exception.
std::string ContextError::message() const {
  switch (kind_) {
    case Kind::ThreadSpawn:
      return fmt::format("unable to create thread with 8MiB stack: {}", detail_);
    case Kind::BuilderFailed:
      return detail_.empty()
                 ? std::string("the generated application context failed during creation")
                 : fmt::format("the generated application context failed during creation: {}",
                               detail_);
  }
  // Reached only for a kind value outside the two enumerators.
  return "the generated application context failed during creation";
}

namespace {

// Passed to the builder thread as a raw pointer; it lives on build_context's stack, and the join
// keeps it alive until the thread has finished. context stays empty when the builder throws.
struct ThreadJob {
  std::shared_ptr<const framework::AssetTable> assets;
  const std::function<framework::Context(std::shared_ptr<const framework::AssetTable>)>* build;
  std::optional<framework::Context> context;
  std::string failure;
};

void* context_thread(void* arg) {
  auto* job = static_cast<ThreadJob*>(arg);
  try {
    job->context = (*job->build)(std::move(job->assets));
  } catch (const std::exception& e) {
    job->failure = e.what();
  } catch (...) {
    // An exception of unknown type leaves no text, so message() falls back to its plain wording.
    job->failure.clear();
  }
  return nullptr;
}

}  // namespace

// Blocks until the builder finishes. Attribute setup and thread creation fail as ThreadSpawn with
// the errno text; a builder that throws fails as BuilderFailed, whose exit_status is 101.
std::expected<framework::Context, ContextError> build_context(
    std::shared_ptr<const framework::AssetTable> assets,
    const std::function<framework::Context(std::shared_ptr<const framework::AssetTable>)>& build) {
  ThreadJob job{std::move(assets), &build, std::nullopt, {}};

  pthread_attr_t attr;
  if (int rc = ::pthread_attr_init(&attr); rc != 0) {
    return std::unexpected(ContextError(ContextError::Kind::ThreadSpawn, std::strerror(rc)));
  }
  // A failure here skips pthread_create, but the attributes are still destroyed below before the
  // error is returned.
  int rc = ::pthread_attr_setstacksize(&attr, context_stack_bytes);
  pthread_t thread{};
  if (rc == 0) rc = ::pthread_create(&thread, &attr, &context_thread, &job);
  ::pthread_attr_destroy(&attr);
  if (rc != 0) {
    return std::unexpected(ContextError(ContextError::Kind::ThreadSpawn, std::strerror(rc)));
  }
  ::pthread_join(thread, nullptr);
  if (!job.context) {
    return std::unexpected(ContextError(ContextError::Kind::BuilderFailed, job.failure));
  }
  return std::move(*job.context);
}

}  // namespace quorvelin::run
