#pragma once
// Command permissions: which window may invoke which command, from which
// kind of page. The tables are built once at start-up and never change.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvelin::framework {

// Where the invoking page comes from, decided natively from the URI that the
// web view has loaded.
struct Origin {
  enum class Kind { Local, Remote };
  Kind kind = Kind::Remote;
  std::string url;  // the page's URL (kept for remote grants)

  static Origin local(std::string url = {}) { return {Kind::Local, std::move(url)}; }
  static Origin remote(std::string url) { return {Kind::Remote, std::move(url)}; }
};

struct Grant {
  enum class Context { Local, Remote };
  Context context = Context::Local;
  std::string url_pattern;                   // remote grants only: a wildcard pattern
  std::vector<std::string> window_patterns;  // shell-style wildcard patterns
  std::vector<std::string> webview_patterns;

  bool operator==(const Grant&) const = default;
};

using GrantTable = std::map<std::string, std::vector<Grant>, std::less<>>;

struct AclTables {
  GrantTable allowed;
  GrantTable denied;
  bool app_manifest = true;  // bare program commands are checked too
};

// The refusal texts that reach the page.
std::string not_allowed_message(std::string_view command);
std::string not_found_message(std::string_view command);

// The command name that a not-found refusal names: for `plugin:x|y` the part
// after the vertical bar, else the name itself.
std::string_view command_short_name(std::string_view command);

class CommandAuthority {
 public:
  explicit CommandAuthority(AclTables tables) : tables_(std::move(tables)) {}

  // Nothing when the command may run; otherwise the refusal text
  // "Command {} not allowed by ACL".
  [[nodiscard]] std::optional<std::string> refusal(std::string_view command, const Origin& origin,
                                                   std::string_view window,
                                                   std::string_view webview) const;

  [[nodiscard]] const AclTables& tables() const noexcept { return tables_; }

 private:
  AclTables tables_;  // immutable after construction, so readers need no lock
};

}  // namespace quorvelin::framework
