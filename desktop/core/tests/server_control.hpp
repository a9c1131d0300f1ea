#pragma once
// The stand-in server's test-only routes under /__test/, called on a
// connection of their own: a test's uploads then never share a connection
// with them, and a dropped upload is never one on a reused connection, which
// the client would send again.

#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "quorvelin/http.hpp"

namespace quorvelin::testing {

class ServerControl {
 public:
  explicit ServerControl(std::string origin) : origin_(std::move(origin)) {}

  // Posts JSON to a test route; anything but a 200 fails the test. The
  // reply's JSON goes to `reply` when one is asked for.
  void post(const std::string& path, const nlohmann::json& body,
            nlohmann::json* reply = nullptr) {
    const HttpHeader type{"content-type", "application/json"};
    const auto response = http_.request("POST", origin_ + path, std::span(&type, 1), body.dump());
    ASSERT_TRUE(response) << response.error().message();
    ASSERT_EQ(response->status, 200) << response->body;
    if (reply != nullptr) *reply = nlohmann::json::parse(response->body);
  }

  // A test route's JSON; an empty object when it cannot be read, which fails the test.
  nlohmann::json get(const std::string& path) {
    const auto response = http_.request("GET", origin_ + path, {}, std::nullopt);
    EXPECT_TRUE(response) << response.error().message();
    return response ? nlohmann::json::parse(response->body) : nlohmann::json::object();
  }

  // Lets the server take `token` as a bearer token.
  void accept_token(std::string_view token) { post("/__test/tokens", {{"token", token}}); }

  // Scripts the activity endpoint's next answers.
  void script_activity(const nlohmann::json& fault) { post("/__test/activity/faults", fault); }

  // What the activity endpoint holds: "spans" by device, then start, the
  // accepted "batches" sizes, and the "hold" on uploads.
  nlohmann::json activity() { return get("/__test/activity"); }

 private:
  std::string origin_;
  BlockingHttp http_;
};

}  // namespace quorvelin::testing
