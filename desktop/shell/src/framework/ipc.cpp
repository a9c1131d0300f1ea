/*
 * Turns the bridge's JSON text into a command name and an argument object, and encodes each result
 * as an ok/value or ok/error reply. It routes an invocation through the permission check to a
 * plugin table entry or the shell's handler, and every rejection travels back as an error text.
 */
#include "framework/ipc.hpp"

#include <fmt/format.h>

namespace quorvelin::framework::ipc {

std::expected<Message, std::string> parse_message(std::string_view text) {
  // The size is checked before parsing, so an oversized message costs no JSON work.
  if (text.size() > max_message_bytes) {
    return std::unexpected(fmt::format("command message too large ({} bytes; the limit is {})",
                                       text.size(), max_message_bytes));
  }
  // With exceptions turned off, malformed text yields a discarded value instead of throwing.
  nlohmann::ordered_json parsed = nlohmann::ordered_json::parse(text, nullptr, false);
  if (parsed.is_discarded()) return std::unexpected(std::string("command message is not JSON"));
  if (!parsed.is_object()) return std::unexpected(std::string("command message is not an object"));
  auto cmd = parsed.find("cmd");
  if (cmd == parsed.end() || !cmd->is_string() || cmd->get_ref<const std::string&>().empty()) {
    return std::unexpected(std::string("command message has no command name"));
  }
  Message message{cmd->get<std::string>(), nlohmann::ordered_json::object()};
  // Missing or null args become an empty object, so {"cmd":"x","args":null} parses with args {};
  // an array or a string is refused.
  if (auto args = parsed.find("args"); args != parsed.end() && !args->is_null()) {
    if (!args->is_object()) {
      return std::unexpected(
          fmt::format("arguments of command {} must be an object", message.command));
    }
    message.args = std::move(*args);
  }
  return message;
}

std::string to_json_text(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string encode_reply(const CommandResult& result) {
  nlohmann::ordered_json reply = nlohmann::ordered_json::object();
  if (result) {
    reply["ok"] = true;
    reply["value"] = *result;
  } else {
    reply["ok"] = false;
    reply["error"] = result.error();
  }
  return to_json_text(reply);
}

void route(AppHandle& app, const CommandAuthority& authority, const PluginTable& plugins,
           const CommandHandler& handler, Invocation invocation, const Origin& origin,
           std::string_view webview) {
  // Copied because a plugin or the handler may move the invocation away, and the name is still
  // needed for the not-found message.
  const std::string command = invocation.command();
  if (auto refusal = authority.refusal(command, origin, invocation.window(), webview)) {
    invocation.reject(std::move(*refusal));
    return;
  }
  if (command.starts_with("plugin:")) {
    if (auto found = plugins.find(command); found != plugins.end()) {
      found->second(app, invocation);
      return;
    }
    invocation.reject(not_found_message(command_short_name(command)));
    return;
  }
  // True means the handler took the invocation. On false, an unanswered one is rejected as not
  // found, and one still unanswered when route returns replies through its destructor.
  if (handler && handler(app, invocation)) return;  // answered now or later
  if (!invocation.answered()) invocation.reject(not_found_message(command));
}

}  // namespace quorvelin::framework::ipc
