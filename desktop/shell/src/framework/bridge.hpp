#pragma once
// The scripts that the framework places in every page before its own: the
// global object window.__QUORVELIN__ and the script interfaces of the
// start-at-login, global-shortcut, URL-opener and updater plugins.

#include <string>
#include <vector>

namespace quorvelin::framework::bridge {

// The name under which pages post command messages.
inline constexpr const char* message_handler = "quorvelin";

const std::string& core_script();
// In order: start at login, global shortcuts, URL opener, updater.
const std::vector<std::string>& plugin_scripts();

}  // namespace quorvelin::framework::bridge
