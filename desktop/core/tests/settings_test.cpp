/*
 * Tests Settings loading, saving and URL handling against files in a temporary directory. Loading
 * must accept only well-formed JSON objects or positional arrays with correctly typed values, fill
 * gaps from the defaults, normalise the server URL, migrate the legacy origin and pick the OAuth
 * client id to match the server. A refused file is never touched. Saving must write a fixed
 * layout, keep permissions and symbolic links, and leave nothing else behind.
 * normalize_server_url, follow_server, with_server_url and privacy() are also checked on their
 * own.
 */
#include "quorvelin/settings.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "temp_dir.hpp"

namespace quorvelin {
namespace {

namespace fs = std::filesystem;

// A and B are the two built-in client ids, D is the default server origin and Legacy is the old
// origin; the defaults test pins their lengths at 16, 16, 20 and 37.
const std::string A{settings::default_oauth_client_id()};
const std::string B{settings::alternate_oauth_client_id()};
const std::string D{settings::default_server_url()};
const std::string Legacy{build::legacy_server_url};

// ASCII-only upper-casing. It shows that origin matching ignores case while client-id matching
// does not.
std::string upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return s;
}

void write_file(const fs::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

// Reads the whole file in binary so saved bytes, final newline included, are compared exactly.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string content(static_cast<std::size_t>(fs::file_size(path)), '\0');
  in.read(content.data(), static_cast<std::streamsize>(content.size()));
  return content;
}

// Each test gets its own temporary directory. path names a settings file that does not exist until
// a test writes it.
class SettingsFile : public ::testing::Test {
 protected:
  testing::TempDir dir;
  fs::path path = dir.path() / "settings.json";
};

TEST(SettingsDefaults, AreTheDocumentedValues) {
  const Settings s = Settings::defaults();
  EXPECT_EQ(s.serverUrl, D);
  EXPECT_EQ(s.serverUrl.size(), 20u);
  EXPECT_EQ(s.oauthClientId, A);
  EXPECT_EQ(s.hotkey, "CommandOrControl+Shift+S");
  EXPECT_EQ(s.pauseHotkey, "CommandOrControl+Shift+P");
  EXPECT_TRUE(s.autostart);
  EXPECT_FALSE(s.capturePaused);
  EXPECT_FALSE(s.privateMode);
  EXPECT_TRUE(s.extraDeniedApps.empty());
  EXPECT_TRUE(s.extraDeniedTitles.empty());
  EXPECT_EQ(Legacy.size(), 37u);
  EXPECT_EQ(A.size(), 16u);
  EXPECT_EQ(B.size(), 16u);
  EXPECT_NE(A, B);
}

TEST(SettingsErrors, HaveFixedMessages) {
  EXPECT_EQ(SettingsError::empty_server_url().message(), "server URL is empty");
  EXPECT_EQ(SettingsError::invalid_server_url().message(), "server URL is not http(s)");
  EXPECT_EQ(SettingsError::invalid_json().message(), "settings file is not JSON");
  EXPECT_EQ(SettingsError::io("Permission denied").message(), "Permission denied");
}

TEST_F(SettingsFile, MissingFileGivesDefaultsAndWritesNothing) {
  const auto loaded = Settings::load(path);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
  EXPECT_EQ(*loaded, Settings::defaults());
  EXPECT_FALSE(fs::exists(path));
}

struct LoadCase {
  std::string name;
  std::string content;
  // Applied to the defaults to give the expected record, when loading works.
  std::function<void(Settings&)> expect;
  SettingsError::Kind error = SettingsError::Kind::Io;  // used when `expect` is empty
};

// A JSON object holding only serverUrl. The URL is pasted in unescaped, so a case that needs
// escapes passes them already escaped: the "blank" case gives a value of space, tab, newline,
// space.
std::string server(const std::string& url) { return R"({"serverUrl": ")" + url + R"("})"; }

// The cases pin these rules. On the default server the client id is A, elsewhere B, unless it is a
// custom id, which is trimmed and kept. The default origin matches in any case but not with a path
// or port. The legacy origin becomes the default server even upper-cased with trailing slashes,
// but not with a path. Wrong types, null, duplicate top-level keys, trailing text, comments, a
// byte-order mark and arrays longer than nine are refused as InvalidJson.
std::vector<LoadCase> load_cases() {
  const auto keep = [](Settings&) {};
  const auto not_json = SettingsError::Kind::InvalidJson;
  return {
      {"empty object", "{}", keep},
      {"white space around", " \n\t{}\n\n ", keep},
      {"other http origin picks id B", server("http://localhost:8080"),
       [](Settings& s) { s.serverUrl = "http://localhost:8080", s.oauthClientId = B; }},
      {"id A with a custom server becomes B",
       R"({"serverUrl": "https://other.example", "oauthClientId": ")" + A + R"("})",
       [](Settings& s) { s.serverUrl = "https://other.example", s.oauthClientId = B; }},
      {"id B with the default server becomes A", R"({"oauthClientId": ")" + B + R"("})", keep},
      {"blank id follows the server", R"({"oauthClientId": "  "})", keep},
      {"custom id is trimmed on the default server", R"({"oauthClientId": "  my-client \t"})",
       [](Settings& s) { s.oauthClientId = "my-client"; }},
      {"custom id is kept on another server",
       R"({"oauthClientId": "my-client", "serverUrl": "http://a.example"})",
       [](Settings& s) { s.serverUrl = "http://a.example", s.oauthClientId = "my-client"; }},
      {"default origin in upper case is the default server", server(upper(D)),
       [](Settings& s) { s.serverUrl = upper(D); }},
      {"default origin with a path is another server", server(D + "/api"),
       [](Settings& s) { s.serverUrl = D + "/api", s.oauthClientId = B; }},
      {"default origin with a port is another server", server(D + ":443"),
       [](Settings& s) { s.serverUrl = D + ":443", s.oauthClientId = B; }},
      {"legacy origin migrates", server(Legacy), keep},
      {"legacy origin with slashes and in upper case migrates", server(upper(Legacy) + "//"), keep},
      {"legacy origin with a path stays", server(Legacy + "/x"),
       [](Settings& s) { s.serverUrl = Legacy + "/x", s.oauthClientId = B; }},
      {"slashes and white space go", server("  https://x.example/// "),
       [](Settings& s) { s.serverUrl = "https://x.example", s.oauthClientId = B; }},
      {"only slashes", server("///"), nullptr, SettingsError::Kind::EmptyServerUrl},
      {"blank", server(" \\t\\n "), nullptr, SettingsError::Kind::EmptyServerUrl},
      {"no scheme", server("x.example"), nullptr, SettingsError::Kind::InvalidServerUrl},
      {"ftp", server("ftp://x.example"), nullptr, SettingsError::Kind::InvalidServerUrl},
      {"no host", server("http://"), nullptr, SettingsError::Kind::InvalidServerUrl},
      {"all keys",
       R"({"serverUrl": "http://127.0.0.1:9", "oauthClientId": "c", "hotkey": "Alt+1",
           "pauseHotkey": "Alt+2", "autostart": false, "capturePaused": true,
           "privateMode": true, "extraDeniedApps": ["Bank", "Vault"],
           "extraDeniedTitles": ["(?i)secret"]})",
       [](Settings& s) {
         // The aggregate order is serverUrl, oauthClientId, hotkey, pauseHotkey, autostart,
         // capturePaused, privateMode, extraDeniedApps, extraDeniedTitles. "c" stays because a
         // custom id is kept on a non-default server.
         s = Settings{"http://127.0.0.1:9", "c",           "Alt+1", "Alt+2", false, true, true,
                      {"Bank", "Vault"},    {"(?i)secret"}};
       }},
      {"unknown keys are skipped whatever their value",
       R"({"extra": {"a": 1, "a": 2}, "Autostart": false, "n": null, "x": [1, {}]})", keep},
      {"blank hotkeys take their defaults", R"({"hotkey": "   ", "pauseHotkey": ""})", keep},
      {"hotkeys keep their spaces", R"({"hotkey": " Alt+K ", "pauseHotkey": "Alt+P\t"})",
       [](Settings& s) { s.hotkey = " Alt+K ", s.pauseHotkey = "Alt+P\t"; }},
      {"array of nine values",
       R"(["http://h.example", "c", "k1", "k2", false, true, false, ["a"], []])",
       [](Settings& s) {
         // A top-level array fills the same fields in the same order. A shorter one leaves the
         // rest at their defaults, and a tenth element is refused.
         s = Settings{"http://h.example", "c", "k1", "k2", false, true, false, {"a"}, {}};
       }},
      {"short array", R"(["http://h.example", "c"])",
       [](Settings& s) { s.serverUrl = "http://h.example", s.oauthClientId = "c"; }},
      {"empty array", "[]", keep},
      {"array of ten values", R"(["http://h", "c", "k", "k", true, true, true, [], [], 1])",
       nullptr, not_json},
      {"array with null", R"([null])", nullptr, not_json},
      {"autostart as a string", R"({"autostart": "true"})", nullptr, not_json},
      {"serverUrl null", R"({"serverUrl": null})", nullptr, not_json},
      {"hotkey as a number", R"({"hotkey": 5})", nullptr, not_json},
      {"list of numbers", R"({"extraDeniedApps": ["a", 1]})", nullptr, not_json},
      {"list as a text", R"({"extraDeniedTitles": "a"})", nullptr, not_json},
      {"list null", R"({"extraDeniedApps": null})", nullptr, not_json},
      {"key given twice", R"({"autostart": true, "autostart": false})", nullptr, not_json},
      {"text after the value", "{} x", nullptr, not_json},
      {"two values", "{}{}", nullptr, not_json},
      {"comment", "{/* c */}", nullptr, not_json},
      {"trailing comma", R"({"autostart": true,})", nullptr, not_json},
      {"byte-order mark", "\xEF\xBB\xBF{}", nullptr, not_json},
      {"empty file", "", nullptr, not_json},
      {"a string", R"("settings")", nullptr, not_json},
      {"null", "null", nullptr, not_json},
      {"half-written file", R"({"serverUrl": "https://x.example", "autos)", nullptr, not_json},
  };
}

// Every case overwrites the same file, so no case depends on what the one before it left.
TEST_F(SettingsFile, LoadReadsStrictlyAndNormalises) {
  for (const auto& c : load_cases()) {
    SCOPED_TRACE(c.name);
    write_file(path, c.content);
    const auto loaded = Settings::load(path);
    if (c.expect) {
      ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
      // Starts from a default-constructed record, so the case changes only the fields it expects
      // to differ.
      Settings expected;
      c.expect(expected);
      EXPECT_EQ(*loaded, expected);
    } else {
      ASSERT_FALSE(loaded.has_value());
      EXPECT_EQ(loaded.error().kind(), c.error) << loaded.error().message();
      // A refused file is left exactly as it was.
      EXPECT_EQ(read_file(path), c.content);
    }
  }
}

// Three read failures, each an Io error carrying the system's text: the path is a directory, the
// file holds the non-UTF-8 byte 0xE9, and a parent of the path is a plain file. Invalid UTF-8
// counts as Io, not InvalidJson, and the file keeps the bytes written.
TEST_F(SettingsFile, UnreadableFilesAreIoErrorsWithTheSystemText) {
  fs::create_directory(path);
  auto loaded = Settings::load(path);
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().kind(), SettingsError::Kind::Io);
  EXPECT_EQ(loaded.error().message(), std::strerror(EISDIR));
  // Removes the directory so the next step can write a regular file at the same path.
  fs::remove(path);

  const std::string latin1 = "{\"hotkey\": \"caf\xE9\"}";
  write_file(path, latin1);
  loaded = Settings::load(path);
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().kind(), SettingsError::Kind::Io);
  EXPECT_EQ(loaded.error().message(), "stream did not contain valid UTF-8");
  EXPECT_EQ(read_file(path), latin1);

  const fs::path under_a_file = dir.path() / "file" / "settings.json";
  write_file(dir.path() / "file", "x");
  loaded = Settings::load(under_a_file);
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().message(), std::strerror(ENOTDIR));
}

TEST_F(SettingsFile, UnreadableForPermissionIsAnIoError) {
  // Root can read the file despite it having no permission bits, so the expectation would not hold
  // there.
  if (::geteuid() == 0) GTEST_SKIP() << "permission bits do not bind root";
  write_file(path, "{}");
  fs::permissions(path, fs::perms::none);
  const auto loaded = Settings::load(path);
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().message(), std::strerror(EACCES));
}

TEST_F(SettingsFile, SaveWritesTheExactLayout) {
  Settings s;
  s.serverUrl = "http://127.0.0.1:8080";
  s.oauthClientId = B;
  s.hotkey = "Alt+\"Q\"\\";
  s.autostart = false;
  s.privateMode = true;
  s.extraDeniedApps = {"Caf\xC3\xA9", "tab\there\nline\x01\x7F"};
  ASSERT_TRUE(s.save(path).has_value());
  const std::string expected =
      "{\n"
      "  \"serverUrl\": \"http://127.0.0.1:8080\",\n"
      "  \"oauthClientId\": \"" +
      B +
      "\",\n"
      "  \"hotkey\": \"Alt+\\\"Q\\\"\\\\\",\n"
      "  \"pauseHotkey\": \"CommandOrControl+Shift+P\",\n"
      "  \"autostart\": false,\n"
      "  \"capturePaused\": false,\n"
      "  \"privateMode\": true,\n"
      "  \"extraDeniedApps\": [\n"
      "    \"Caf\xC3\xA9\",\n"
      "    \"tab\\there\\nline\\u0001\x7F\"\n"
      "  ],\n"
      "  \"extraDeniedTitles\": []\n"
      "}\n";
  EXPECT_EQ(read_file(path), expected);

  // Reading the saved file back must give the same record, escaped values included.
  const auto loaded = Settings::load(path);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
  EXPECT_EQ(*loaded, s);
}

// Saves once into a nested directory that does not exist yet, and once over an existing file.
TEST_F(SettingsFile, SaveCreatesMissingDirectoriesAndReplacesTheOldFile) {
  const fs::path nested = dir.path() / "a" / "b" / "settings.json";
  write_file(path, "{}");
  for (const auto& target : {nested, path}) {
    Settings s;
    s.capturePaused = true;
    ASSERT_TRUE(s.save(target).has_value());
    const std::string text = read_file(target);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(Settings::load(target).value(), s);
    // Nothing but the file itself is left in its directory.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(target.parent_path())) {
      names.push_back(entry.path().filename().string());
    }
    // Only the nested directory is expected to hold a single entry; the fixture directory also
    // holds the "a" directory.
    if (target == nested) {
      EXPECT_EQ(names, std::vector<std::string>{"settings.json"});
    }
  }
}

TEST_F(SettingsFile, UnknownKeysAreDroppedAtTheNextSave) {
  write_file(path, R"({"somethingElse": 1, "privateMode": true})");
  const auto loaded = Settings::load(path);
  ASSERT_TRUE(loaded.has_value());
  ASSERT_TRUE(loaded->save(path).has_value());
  const std::string text = read_file(path);
  EXPECT_EQ(text.find("somethingElse"), std::string::npos);
  EXPECT_NE(text.find("\"privateMode\": true"), std::string::npos);
}

// A file restricted to owner read and write must keep exactly those bits after being replaced.
TEST_F(SettingsFile, SaveKeepsPermissionBitsTheUserChose) {
  write_file(path, "{}");
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(Settings{}.save(path).has_value());
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

// Saving through a symbolic link writes the file it points to and leaves the link in place.
TEST_F(SettingsFile, SaveFollowsALinkToTheRealFile) {
  const fs::path real = dir.path() / "real.json";
  write_file(real, "{}");
  fs::create_symlink(real, path);
  Settings s;
  s.privateMode = true;
  ASSERT_TRUE(s.save(path).has_value());
  EXPECT_TRUE(fs::is_symlink(path));
  EXPECT_EQ(Settings::load(real).value(), s);
}

// A parent that is a plain file fails with ENOTDIR, and that file's contents are left alone.
TEST_F(SettingsFile, FailedSaveIsAnIoErrorAndLeavesNoTrace) {
  write_file(dir.path() / "file", "x");
  auto saved = Settings{}.save(dir.path() / "file" / "settings.json");
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().kind(), SettingsError::Kind::Io);
  EXPECT_EQ(saved.error().message(), std::strerror(ENOTDIR));
  EXPECT_EQ(read_file(dir.path() / "file"), "x");

  // A directory in the way of the file: the rename fails and the temporary
  // file is removed again.
  fs::create_directories(path / "inner");
  saved = Settings{}.save(path);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().kind(), SettingsError::Kind::Io);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    names.push_back(entry.path().filename().string());
  }
  // Sorted because directory order is unspecified. Only the plain file and the blocking directory
  // may remain.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"file", "settings.json"}));
}

struct NormalizeCase {
  const char* input;
  const char* normalized;  // nullptr for an error
  SettingsError::Kind error = SettingsError::Kind::InvalidServerUrl;
};

// Trimming and trailing-slash removal keep the case, port, path and query as typed, so even a
// slash after the query goes. U+3000 and U+00A0 around the URL are trimmed. "//" reduces to empty,
// while " / / " is refused as not http(s). An empty host, a space in the host or a non-http scheme
// is refused.
TEST(NormalizeServerUrl, TrimsAndChecksButKeepsWhatWasTyped) {
  const NormalizeCase cases[] = {
      {" HTTPS://Example.com:8443/api?x=1/ ", "HTTPS://Example.com:8443/api?x=1"},
      {"http://localhost:3000//", "http://localhost:3000"},
      {"\xE3\x80\x80http://a.example\xC2\xA0", "http://a.example"},
      {"http://[::1]:8080/", "http://[::1]:8080"},
      {"", nullptr, SettingsError::Kind::EmptyServerUrl},
      {" / / ", nullptr, SettingsError::Kind::InvalidServerUrl},
      {"//", nullptr, SettingsError::Kind::EmptyServerUrl},
      {"localhost:3000", nullptr},
      {"example.com", nullptr},
      {"file:///etc", nullptr},
      {"http://exa mple.com", nullptr},
      {"https://:443", nullptr},
  };
  for (const auto& c : cases) {
    const auto result = settings::normalize_server_url(c.input);
    if (c.normalized != nullptr) {
      ASSERT_TRUE(result.has_value()) << c.input;
      EXPECT_EQ(*result, c.normalized);
    } else {
      // The message streams *result only when the assertion fails, which is when a value is
      // present.
      ASSERT_FALSE(result.has_value()) << c.input << " gave " << *result;
      EXPECT_EQ(result.error().kind(), c.error) << c.input;
    }
  }
}

// Built-in ids and a blank id, once trimmed, become A on the default server and B elsewhere. The
// default origin matches in any case but not with a trailing slash. Any other id is trimmed and
// kept.
TEST(FollowServer, BuiltInIdsFollowTheServerAndCustomIdsStay) {
  const struct {
    std::string id;
    std::string server;
    std::string expected;
  } cases[] = {
      {A, D, A},
      {B, D, A},
      {"", D, A},
      {A, "http://localhost", B},
      {" " + B + " ", "http://localhost", B},
      {A, upper(D), A},
      {A, D + "/", B},
      {"mine", D, "mine"},
      {" mine\n", "http://x", "mine"},
      {upper(A), "http://x", upper(A)},  // not a built-in id: case matters
  };
  for (const auto& c : cases) {
    EXPECT_EQ(settings::follow_server(c.id, c.server), c.expected) << c.id << " / " << c.server;
  }
}

// with_server_url normalises the URL, re-chooses the id by the same rule as follow_server and
// copies the other fields unchanged.
TEST(WithServerUrl, ReplacesTheServerAndRechoosesTheClientId) {
  Settings s;
  s.privateMode = true;
  auto other = s.with_server_url(" http://localhost:8080/ ");
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(other->serverUrl, "http://localhost:8080");
  EXPECT_EQ(other->oauthClientId, B);
  EXPECT_TRUE(other->privateMode);

  auto back = other->with_server_url(D);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->oauthClientId, A);

  // No legacy migration here: the legacy origin is just another server.
  auto legacy = s.with_server_url(Legacy);
  ASSERT_TRUE(legacy.has_value());
  EXPECT_EQ(legacy->serverUrl, Legacy);
  EXPECT_EQ(legacy->oauthClientId, B);

  s.oauthClientId = "custom";
  EXPECT_EQ(s.with_server_url("http://x.example")->oauthClientId, "custom");

  // Invalid input gives the fixed error messages instead of a changed record.
  const auto blank = s.with_server_url("   ");
  ASSERT_FALSE(blank.has_value());
  EXPECT_EQ(blank.error().message(), "server URL is empty");
  EXPECT_EQ(s.with_server_url("nope").error().message(), "server URL is not http(s)");
}

}  // namespace
}  // namespace quorvelin

namespace quorvelin {
namespace {

// Private mode blanks titles. A user-denied app is dropped even when its case differs. A title
// matching a user pattern is kept but blanked. Paused capture drops the span whatever its app or
// title.
TEST(SettingsPrivacy, CarriesTheSwitchesAndTheUsersDenyLists) {
  Settings settings;
  settings.privateMode = true;
  settings.extraDeniedApps = {"Banking"};
  settings.extraDeniedTitles = {"(?i)salary"};
  const Span work{"Editor", "notes.txt", "2024-01-01T10:00:00.000Z", "2024-01-01T10:01:00.000Z",
                  false};

  const auto kept = settings.privacy().accept(work);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->title, "");  // private mode blanks titles

  Span bank = work;
  bank.app = "banking";
  EXPECT_FALSE(settings.privacy().accept(bank));

  settings.privateMode = false;
  Span salary = work;
  salary.title = "Salary review.xlsx";
  const auto blanked = settings.privacy().accept(salary);  // a denied title is blanked
  ASSERT_TRUE(blanked);
  EXPECT_EQ(blanked->title, "");

  settings.capturePaused = true;
  EXPECT_FALSE(settings.privacy().accept(work));
}

}  // namespace
}  // namespace quorvelin
