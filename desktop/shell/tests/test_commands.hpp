#pragma once
// The two commands that the framework's test programs serve in place of the
// shell's handler: "desktop_state" and "sign_in".

#include <functional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "framework/app.hpp"

namespace quorvelin::testing {

// Answers "desktop_state" with `state`; runs "sign_in" as blocking work that
// turns its "serverUrl" argument into the reply through `sign_in`, after
// rejecting a missing or mistyped argument. False for every other command.
inline bool serve_test_commands(
    framework::AppHandle& app, framework::Invocation& invocation,
    const nlohmann::ordered_json& state,
    std::function<framework::CommandResult(const std::string& server_url)> sign_in) {
  if (invocation.command() == "desktop_state") {
    invocation.resolve(state);
    return true;
  }
  if (invocation.command() != "sign_in") return false;
  auto url = invocation.arg<std::string>("serverUrl");
  if (!url) {
    invocation.reject(url.error());
    return true;
  }
  framework::run_blocking(app, std::move(invocation),
                          [url = *url, sign_in = std::move(sign_in)] { return sign_in(url); });
  return true;
}

}  // namespace quorvelin::testing
