// The server's replies that the shell reads itself: the running timer, the
// project names and the nudge settings. They come over the network.
//
// What a reader accepts must read back the same from its own JSON form, and
// every text it hands to the tray is valid UTF-8.

#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "fuzz_check.hpp"
#include "server_replies.hpp"

namespace {

using nlohmann::json;
using quorvelin::fuzz::is_valid_utf8;

void check_timer(std::string_view input) {
  const auto read = quorvelin::read_timer_response(input);
  if (!read) return;
  json body = json::object();
  if (*read) {
    const auto& entry = **read;
    QV_FUZZ_CHECK(is_valid_utf8(entry.id) && is_valid_utf8(entry.startedAt),
                  "the entry's texts are valid UTF-8");
    body["entry"] = {{"id", entry.id}, {"startedAt", entry.startedAt}};
    if (entry.projectId) body["entry"]["projectId"] = *entry.projectId;
  }
  QV_FUZZ_CHECK(quorvelin::read_timer_response(body.dump()) == read,
                "the timer reply reads back the same");
}

void check_projects(std::string_view input) {
  const auto read = quorvelin::read_projects_response(input);
  if (!read) return;
  json rows = json::array();
  for (const auto& [id, name] : *read) {
    QV_FUZZ_CHECK(is_valid_utf8(id) && is_valid_utf8(name), "project texts are valid UTF-8");
    rows.push_back({{"id", id}, {"name", name}});
  }
  QV_FUZZ_CHECK(quorvelin::read_projects_response(json{{"projects", rows}}.dump()) == read,
                "the project reply reads back the same");
}

void check_settings(std::string_view input) {
  const auto read = quorvelin::read_settings_response(input);
  if (!read) return;
  QV_FUZZ_CHECK(read->is_object(), "the settings are an object");
  QV_FUZZ_CHECK(quorvelin::read_settings_response(json{{"settings", *read}}.dump()) == read,
                "the settings reply reads back the same");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = quorvelin::fuzz::as_text(data, size);
  check_timer(input);
  check_projects(input);
  check_settings(input);
  return 0;
}
