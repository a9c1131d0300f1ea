// Command messages from the page's bridge, read natively before any command
// runs. The page is the program's own, but whatever it loads (a remote page
// after a redirect, say) can post the same messages.
//
// A message that reads has a name and an object of arguments that read back
// the same; a page from elsewhere or another window never gets a command;
// the reply to a refusal is JSON that carries the refusal as written.

#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "app_config.hpp"
#include "framework/acl.hpp"
#include "framework/ipc.hpp"
#include "fuzz_check.hpp"

namespace {

namespace framework = quorvelin::framework;
namespace ipc = quorvelin::framework::ipc;

const framework::CommandAuthority& authority() {
  static const framework::CommandAuthority table(quorvelin::app_config::acl_tables());
  return table;
}

bool is_desktop_command(const std::string& command) {
  for (const auto& known : quorvelin::app_config::desktop_commands()) {
    if (known == command) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = quorvelin::fuzz::as_text(data, size);
  const auto message = ipc::parse_message(input);
  if (!message) {
    QV_FUZZ_CHECK(!message.error().empty(), "a refusal has a text");
    return 0;
  }
  QV_FUZZ_CHECK(!message->command.empty(), "a message names its command");
  QV_FUZZ_CHECK(message->args.is_object(), "the arguments are an object");

  nlohmann::ordered_json again = nlohmann::ordered_json::object();
  again["cmd"] = message->command;
  again["args"] = message->args;
  const auto reread = ipc::parse_message(ipc::to_json_text(again));
  QV_FUZZ_CHECK(reread.has_value(), "the message's own form reads");
  QV_FUZZ_CHECK(reread->command == message->command && reread->args == message->args,
                "the message's own form reads back the same");

  const std::string& command = message->command;
  const auto from_remote =
      authority().refusal(command, framework::Origin::remote("https://elsewhere.example/"),
                          "main", "main");
  QV_FUZZ_CHECK_ABOUT(from_remote == framework::not_allowed_message(command),
                      "a remote page is refused every command", command);
  const auto from_other_window =
      authority().refusal(command, framework::Origin::local(), "other", "other");
  QV_FUZZ_CHECK_ABOUT(from_other_window.has_value(), "another window is refused every command",
                      command);
  if (is_desktop_command(command)) {
    QV_FUZZ_CHECK_ABOUT(
        !authority().refusal(command, framework::Origin::local(), "main", "main").has_value(),
        "the program's own page may run its commands", command);
  }

  const auto reply = nlohmann::json::parse(
      ipc::encode_reply(std::unexpected(*from_remote)), nullptr, false);
  QV_FUZZ_CHECK(reply.is_object() && reply.value("ok", true) == false,
                "a refusal's reply is a failure");
  QV_FUZZ_CHECK(reply.value("error", std::string()) == *from_remote,
                "the reply carries the refusal as written");
  return 0;
}
