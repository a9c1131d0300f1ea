// The settings file, as the user or another program may have left it.
//
// The loader reads a path, so each input is written to a scratch file first.
// A record that loads must survive being written out and loaded again.

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz_check.hpp"
#include "quorvelin/settings.hpp"
#include "quorvelin/url.hpp"

namespace {

namespace fs = std::filesystem;

// One scratch directory for the process, removed at exit.
const fs::path& scratch_file() {
  static const fs::path file = [] {
    std::string dir = (fs::temp_directory_path() / "quorvelin-fuzz-settings-XXXXXX").string();
    if (::mkdtemp(dir.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    static const fs::path keep = dir;
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(keep, ignored);
    });
    return fs::path(dir) / "settings.json";
  }();
  return file;
}

void write_file(const fs::path& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  out.close();
  QV_FUZZ_CHECK(out.good(), "the scratch file is written");
}

quorvelin::Settings save_and_load(const fs::path& path, const quorvelin::Settings& record) {
  write_file(path, quorvelin::settings::to_json_text(record));
  auto loaded = quorvelin::Settings::load(path);
  QV_FUZZ_CHECK(loaded.has_value(), "the written record loads");
  return *loaded;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using quorvelin::Settings;
  using quorvelin::SettingsError;
  const std::string_view input = quorvelin::fuzz::as_text(data, size);
  const fs::path& path = scratch_file();
  write_file(path, input);

  const auto loaded = Settings::load(path);
  if (!loaded) {
    const SettingsError::Kind kind = loaded.error().kind();
    if (kind == SettingsError::Kind::Io) {
      QV_FUZZ_CHECK(!quorvelin::fuzz::is_valid_utf8(input),
                    "a readable file fails with Io only when it is not UTF-8");
    }
    QV_FUZZ_CHECK(!loaded.error().message().empty(), "every failure has a message");
    return 0;
  }
  QV_FUZZ_CHECK(quorvelin::url::is_http_url(loaded->serverUrl), "a loaded server URL is http(s)");
  QV_FUZZ_CHECK(!loaded->hotkey.empty() && !loaded->pauseHotkey.empty(), "hotkeys are never empty");

  // Saved and loaded again, the record keeps every value. The server URL is
  // the one exception: it is trimmed before its trailing slashes go, so
  // " https://h.example/ /" loads as "https://h.example/ " and only the next
  // load trims the rest (and may then pick the other built-in client id);
  // each further "/ /" pair costs one more load. The URL only ever shrinks,
  // and once it stops the record is stable.
  auto again = save_and_load(path, *loaded);
  Settings expected = *loaded;
  expected.serverUrl = again.serverUrl;
  expected.oauthClientId = again.oauthClientId;
  QV_FUZZ_CHECK(again == expected, "the written record loads with the same values");
  for (std::size_t round = 0; round <= loaded->serverUrl.size(); ++round) {
    const auto next = save_and_load(path, again);
    QV_FUZZ_CHECK(next.serverUrl.size() <= again.serverUrl.size(), "the server URL never grows");
    if (next.serverUrl == again.serverUrl) break;
    again = next;
  }
  QV_FUZZ_CHECK(save_and_load(path, again) == again, "a loaded record becomes stable");
  return 0;
}
