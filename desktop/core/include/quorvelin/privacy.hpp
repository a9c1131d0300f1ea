#pragma once
// The privacy filter: every finished span passes it before it is stored.
//
// While capture is paused every span is dropped, and so is a span of a
// denied application. In private mode a span keeps an empty title;
// otherwise its title is cleaned: blanked when it matches a denied-title
// pattern or shows what a browser must not record, and stripped of the
// secrets in every URL it contains (user information, fragments, the values
// of sensitive query parameters, also inside URLs nested in query values).
// The filter never changes a span's application, times or idle flag, and
// nothing here fails or logs.

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quorvelin/pattern.hpp"
#include "quorvelin/span.hpp"

namespace quorvelin {

namespace privacy {

// Fragments of application names that are always denied (lower case,
// matched anywhere in the lower-cased name).
inline constexpr std::array<std::string_view, 14> DENIED_APPS_BUILTIN = {
    "1password", "bitwarden", "lastpass", "dashlane",        "keepass",   "keepassxc",   "enpass",
    "nordpass",  "roboform",  "authy",    "keychain access", "passwords", "proton pass", "wallet",
};

// Title patterns that always blank a title: secrets and banking words, and
// pages on a loopback address or a sign-in callback path.
inline constexpr std::array<std::string_view, 7> DENIED_TITLES_BUILTIN = {
    R"re((?i)\b(password|passcode|passphrase)s?\b)re",
    R"re((?i)\b(bank|banking|bank of)\b)re",
    R"re((?i)\bcredit[\s-]?card\b)re",
    R"re((?i)\b(routing number|account number|ssn|social security)\b)re",
    R"re((?i)\b(wells fargo|bank of america|chase bank|american express)\b)re",
    R"re((?i)^(?:[a-z][a-z0-9+.-]*://)?(?:localhost|127(?:\.[0-9]{1,3}){3}|\[::1\])\.?(?::[0-9]+|[/?#\s]))re",
    R"re((?i)^\S*/callback/?(?:[?#\s]|$))re",
};

// A URL scheme and "://" at the start of a text.
inline constexpr std::string_view SCHEME = R"re((?i)^[a-z][a-z0-9+.-]*://)re";

// A URL inside a title: optional scheme and user information, a host
// (bracketed IPv6 literal, localhost, or dotted labels), an optional port,
// then a required "/", "?" or "#" and everything up to the next white space.
inline constexpr std::string_view URL =
    R"re((?i)(?:[a-z][a-z0-9+.-]*://(?:[^\s/?#@]*@)?)?(?:\[[0-9a-f:.]+\]|localhost|[a-z0-9-]+(?:\.[a-z0-9-]+)+)\.?(?::[0-9]+)?[/?#]\S*)re";

// Query keys whose values are removed, after decoding, trimming and
// lower-casing the key; keys ending in one of SENSITIVE_KEY_ENDINGS are too.
inline constexpr std::array<std::string_view, 14> SENSITIVE_KEYS = {
    "code",   "key",     "sig",      "auth",     "state",     "token",        "secret",
    "apikey", "api_key", "id_token", "password", "signature", "access_token", "refresh_token",
};
inline constexpr std::array<std::string_view, 4> SENSITIVE_KEY_ENDINGS = {"token", "secret",
                                                                          "password", "signature"};

// How deep scrub_url follows URLs nested in query values. A title is outside
// input; a deeper value stays as written.
inline constexpr std::size_t MAX_URL_NESTING = 16;

}  // namespace privacy

// The user's additions to the deny lists, as the settings hold them.
struct DenyListConfig {
  std::vector<std::string> extra_apps;    // application-name fragments
  std::vector<std::string> extra_titles;  // title patterns
};

// What is denied: the built-in lists followed by the user's additions.
// Immutable once built; safe to share between threads.
class DenyList {
 public:
  static DenyList from_config(const DenyListConfig& config);

  // True when the lower-cased name contains any fragment.
  [[nodiscard]] bool denies_app(std::string_view app) const;
  // True when any title pattern matches anywhere in the title.
  [[nodiscard]] bool denies_title(std::string_view title) const;

  [[nodiscard]] const std::vector<std::string>& apps() const noexcept { return apps_; }
  [[nodiscard]] const std::vector<pattern::Compiled>& titles() const noexcept { return titles_; }

 private:
  DenyList(std::vector<std::string> apps, std::vector<pattern::Compiled> titles)
      : apps_(std::move(apps)), titles_(std::move(titles)) {}

  std::vector<std::string> apps_;
  std::vector<pattern::Compiled> titles_;
};

// The filter made from the settings.
class Privacy {
 public:
  Privacy(DenyList deny, bool capture_paused, bool private_mode)
      : deny_(std::move(deny)), capture_paused_(capture_paused), private_mode_(private_mode) {}

  // From the settings capturePaused, privateMode, extraDeniedApps and
  // extraDeniedTitles.
  Privacy(bool capture_paused, bool private_mode, std::vector<std::string> extra_denied_apps,
          std::vector<std::string> extra_denied_titles);

  // The span to store, or nothing when it is dropped.
  [[nodiscard]] std::optional<Span> accept(const Span& span) const;

  [[nodiscard]] const DenyList& deny() const noexcept { return deny_; }
  [[nodiscard]] bool capture_paused() const noexcept { return capture_paused_; }
  [[nodiscard]] bool private_mode() const noexcept { return private_mode_; }

 private:
  DenyList deny_;
  bool capture_paused_;
  bool private_mode_;
};

namespace privacy {

// The title to record for a window of `app`: empty when it is denied or a
// browser must not record it, else with the secrets removed from its URLs.
std::string clean_title(std::string_view app, std::string_view title, const DenyList& deny);

// A copy of the span with an empty title.
Span redact(const Span& span);

// Every URL in the title scrubbed (see scrub_url); a fragment without "="
// survives in a URL written without a scheme (an issue number, a section).
std::string scrub_title(std::string_view title);

// The URL without its fragment, its user information and the values of its
// sensitive query parameters, also inside URLs nested in query values.
std::string scrub_url(std::string_view url);

// Byte length of a leading scheme and "://", or nothing.
std::optional<std::size_t> scheme_len(std::string_view text);

// A query component form-decoded ("%XX" and "+"), or nothing when a "%" is
// not followed by two hex digits or the bytes are not UTF-8.
std::optional<std::string> decoded(std::string_view component);

// Each pattern compiled with the size limit; the ones that do not compile
// are left out without a word, the others keep their order. No flag is
// added: a pattern is case-sensitive unless it carries (?i) itself. The
// built-in title patterns are compiled with Unicode word edges.
std::vector<pattern::Compiled> compile_all(std::span<const std::string> patterns,
                                           pattern::WordEdges edges = pattern::WordEdges::Engine);

}  // namespace privacy
}  // namespace quorvelin
