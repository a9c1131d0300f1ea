#pragma once
// The wire form of commands between the page's bridge and the native side,
// and the routing of one invocation: permission check first, then a
// framework plugin or the shell's handler.

#include <cstddef>
#include <expected>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "framework/acl.hpp"
#include "framework/app.hpp"

namespace quorvelin::framework::ipc {

// The largest command message that a page may send.
inline constexpr std::size_t max_message_bytes = 4 * 1024 * 1024;

struct Message {
  std::string command;
  nlohmann::ordered_json args;  // always an object
};

// Reads one message sent by the bridge: {"cmd": text, "args": object}. Every
// failure is a text for the page.
std::expected<Message, std::string> parse_message(std::string_view text);

// The reply that the bridge turns into a resolved value or a rejection with
// the error text: {"ok":true,"value":...} or {"ok":false,"error":"..."}.
std::string encode_reply(const CommandResult& result);

// JSON text of a value; text that is not valid UTF-8 is repaired, never thrown.
std::string to_json_text(const nlohmann::ordered_json& value);

// A framework command such as "plugin:event|listen".
using PluginCommand = std::function<void(AppHandle&, Invocation&)>;
using PluginTable = std::map<std::string, PluginCommand, std::less<>>;

// Checks the invocation against the permissions, then dispatches it. Exactly
// one answer reaches the invocation.
void route(AppHandle& app, const CommandAuthority& authority, const PluginTable& plugins,
           const CommandHandler& handler, Invocation invocation, const Origin& origin,
           std::string_view webview);

}  // namespace quorvelin::framework::ipc
