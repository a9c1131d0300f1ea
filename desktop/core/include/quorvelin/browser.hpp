#pragma once
// Web-browser window titles: whether one may be recorded, and in what form.
//
// A title that shows a sign-in page, a private window or a bare address is
// not recorded at all, and addresses inside other titles are removed. The
// titles of every other application pass unchanged.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvelin::browser {

// Lower-case application names of web browsers, compared with whole names.
inline constexpr std::array<std::string_view, 37> BROWSER_APP_NAMES = {
    "google chrome",
    "google chrome beta",
    "google chrome dev",
    "google chrome canary",
    "chromium",
    "brave browser",
    "brave browser beta",
    "brave browser nightly",
    "microsoft edge",
    "microsoft edge beta",
    "microsoft edge dev",
    "microsoft edge canary",
    "firefox",
    "firefox developer edition",
    "firefox nightly",
    "safari",
    "safari technology preview",
    "arc",
    "vivaldi",
    "opera",
    "opera gx",
    "opera internet browser",
    "librewolf",
    "waterfox",
    "floorp",
    "zen",
    "zen browser",
    "orion",
    "duckduckgo",
    "tor browser",
    "mullvad browser",
    "yandex",
    "internet explorer",
    "chrome",
    "msedge",
    "brave",
    "iexplore",
};

// Lower-case words by which browsers mark a private window, in composed
// (NFC) form; compared byte for byte.
inline constexpr std::array<std::string_view, 26> PRIVATE_WINDOW_MARKERS = {
    "incognito",
    "inkognito",
    "incógnito",
    "navigazione in incognito",
    "navegação anônima",
    "navegación de incógnito",
    "anônima",
    "anónima",
    "инкогнито",
    "シークレット",
    "无痕模式",
    "無痕模式",
    "시크릿 모드",
    "inprivate",
    "private browsing",
    "privater modus",
    "navigation privée",
    "navegación privada",
    "navigazione anonima",
    "navegação privativa",
    "privénavigatie",
    "prywatne przeglądanie",
    "приватный просмотр",
    "プライベートブラウジング",
    "隐私浏览",
    "private",
};

// What cuts a title into segments: hyphen-minus, em dash, en dash, each
// with one space on either side.
inline constexpr std::array<std::string_view, 3> TITLE_SEPARATORS = {" - ", " \u2014 ", " \u2013 "};

// Endings that make a dotted word a file name rather than an address.
inline constexpr std::array<std::string_view, 42> FILE_NAME_EXTENSIONS = {
    "js",   "mjs",  "cjs", "jsx",   "ts",   "tsx", "md",   "mdx",  "json", "yml", "yaml",
    "toml", "txt",  "csv", "xml",   "html", "htm", "css",  "scss", "py",   "rs",  "rb",
    "go",   "java", "kt",  "swift", "cpp",  "hpp", "cs",   "sh",   "sql",  "pdf", "png",
    "jpg",  "jpeg", "gif", "svg",   "webp", "zip", "docx", "xlsx", "pptx",
};

// Characters that do not show: zero-width space, non-joiner and joiner, the
// two direction marks, word joiner, byte-order mark.
inline constexpr std::array<std::string_view, 7> INVISIBLE_CHARACTERS = {
    "\u200B", "\u200C", "\u200D", "\u200E", "\u200F", "\u2060", "\uFEFF",
};

// Titles of sign-in and verification pages.
inline constexpr std::array<std::string_view, 6> SIGN_IN = {
    R"re((?i)\b(?:sign(?:ing)?|log(?:ging)?)[\s_-]?(?:in|on)\b)re",
    R"re((?i)\bsso\b)re",
    R"re((?i)\b(?:two|2|multi)[\s-]?(?:factor|step)\b|\b[2m]fa\b)re",
    R"re((?i)\b(?:verification|security|one[\s-]?time|login|otp)[\s-]?(?:code|password|passcode|pin)s?\b|\b(?:t|h)?otp\b)re",
    R"re((?i)\bauthenticat(?:e|es|ed|ing|ion|or)\b)re",
    R"re((?i)\bpass[\s-]?keys?\b)re",
};

// A whole text that is only an address: a scheme with one to three slashes,
// or a host (bracketed IPv6 literal, localhost, dotted quad, or dotted
// labels whose last one begins with a letter) with an optional port and
// path.
inline constexpr std::string_view ADDRESS_RE =
    R"re((?i)^(?:[a-z][a-z0-9+.-]*:/{1,3}\S*|(?:\[[0-9a-f:.]+\]|localhost|[0-9]{1,3}(?:\.[0-9]{1,3}){3}|(?:[\p{L}\p{N}-]+\.)+\p{L}[\p{L}\p{N}-]*)\.?(?::[0-9]+)?(?:[/?#]\S*)?)$)re";

// An address inside a text. Group 1 is the start of the text or the one
// character before the address; group 2 is the address, which needs a port
// or a path unless it has a scheme.
inline constexpr std::string_view IN_TEXT =
    R"re((?i)(^|[^\p{L}\p{N}.@/_-])((?:[a-z][a-z0-9+.-]*:/{1,3}\S+|(?:[^\s/?#@]+@)?(?:\[[0-9a-f:.]+\]|localhost|[0-9]{1,3}(?:\.[0-9]{1,3}){3}|(?:[\p{L}\p{N}-]+\.)+\p{L}[\p{L}\p{N}-]*)\.?(?::[0-9]+(?:[/?#]\S*)?|[/?#]\S*))))re";

// The tab-count suffix of a window title, lower-case wording only.
inline constexpr std::string_view MORE = " and [0-9]+ more pages?$";

// The title to record for a window of the application `app`, or nothing
// when the title must not be recorded. Titles of applications that are not
// browsers come back unchanged.
std::optional<std::string> browser_title(std::string_view app, std::string_view title);

// True when a segment after the first marks a private window.
bool marks_private_window(std::string_view title);

// True when any sign-in pattern matches anywhere in the title.
bool is_sign_in_page(std::string_view title);

// True when the text, trimmed, is one address and not a file name.
bool is_address(std::string_view text);

// The text cut at every title separator, hyphen first, then em dash, then
// en dash; empty pieces stay, so there is always at least one segment.
std::vector<std::string_view> segments(std::string_view text);

// The text without the invisible characters.
std::string without_invisible(std::string_view text);

// The text before a tab-count suffix such as " and 3 more pages".
std::string_view without_more_pages(std::string_view text);

// The text with every address removed; the character before each stays.
std::string without_addresses(std::string_view text);

}  // namespace quorvelin::browser
