/*
 * Tests the command channel without a display. Raw message text goes through ipc::parse_message,
 * which gives a command name and an argument object or a fixed error text. Results go back through
 * ipc::encode_reply as {ok, value} or {ok, error} JSON. The Routing fixture sends invocations
 * through a fake app whose handler records every name it receives, so a refused command can be
 * told from one the handler did not serve. The Invocation tests check that each invocation answers
 * its callback exactly once, whether it is dropped, moved or resolved on another thread.
 */
#include "framework/ipc.hpp"

#include <thread>

#include <gtest/gtest.h>

#include "app_config.hpp"
#include "framework/fake_app.hpp"
#include "test_commands.hpp"

namespace quorvelin::framework {
namespace {

TEST(CommandMessages, MalformedMessagesGetAClearText) {
  // Empty text is not JSON, and valid JSON that is not an object is refused next. A missing,
  // non-string or empty cmd all count as no command name, and args, when present and not null,
  // must be an object.
  const std::pair<std::string, std::string> cases[] = {
      {"not json", "command message is not JSON"},
      {"", "command message is not JSON"},
      {"[1,2]", "command message is not an object"},
      {"\"desktop_state\"", "command message is not an object"},
      {"{}", "command message has no command name"},
      {R"({"cmd": 7})", "command message has no command name"},
      {R"({"cmd": ""})", "command message has no command name"},
      {R"({"cmd": "x", "args": [1]})", "arguments of command x must be an object"},
      {R"({"cmd": "x", "args": "y"})", "arguments of command x must be an object"},
      {R"({"cmd": "x", "args": {)", "command message is not JSON"},
  };
  for (const auto& [text, message] : cases) {
    auto parsed = ipc::parse_message(text);
    ASSERT_FALSE(parsed.has_value()) << text;
    EXPECT_EQ(parsed.error(), message) << text;
  }
  // The blob alone is max_message_bytes long, so with the envelope around it the message exceeds
  // the limit.
  std::string huge =
      R"({"cmd":"x","args":{"blob":")" + std::string(ipc::max_message_bytes, 'a') + "\"}}";
  auto too_large = ipc::parse_message(huge);
  ASSERT_FALSE(too_large);
  // Only the start of the text is fixed.
  EXPECT_TRUE(too_large.error().starts_with("command message too large")) << too_large.error();
}

TEST(CommandMessages, WellFormedMessages) {
  auto with_args = ipc::parse_message(R"({"cmd":"sign_in","args":{"serverUrl":"https://a.b"}})");
  ASSERT_TRUE(with_args);
  EXPECT_EQ(with_args->command, "sign_in");
  EXPECT_EQ(with_args->args["serverUrl"], "https://a.b");
  // A missing args and an args of null both become an empty object.
  for (const char* text :
       {R"({"cmd":"desktop_state"})", R"({"cmd":"desktop_state","args":null})"}) {
    auto bare = ipc::parse_message(text);
    ASSERT_TRUE(bare) << text;
    EXPECT_TRUE(bare->args.is_object() && bare->args.empty()) << text;
  }
}

TEST(CommandMessages, RepliesAreJsonEvenForInvalidUtf8) {
  EXPECT_EQ(ipc::encode_reply(nlohmann::ordered_json{{"a", 1}}), R"({"ok":true,"value":{"a":1}})");
  EXPECT_EQ(ipc::encode_reply(std::unexpected(std::string("Command x not found"))),
            R"({"ok":false,"error":"Command x not found"})");
  // 0xFF is not valid UTF-8, so the reply carries U+FFFD (bytes EF BF BD) in its place, and the
  // text still parses as JSON.
  const auto repaired = ipc::encode_reply(std::unexpected(std::string("bad \xff byte")));
  EXPECT_EQ(repaired, "{\"ok\":false,\"error\":\"bad \xEF\xBF\xBD byte\"}");
  // With exceptions off, a parse failure shows up as a discarded value instead of a throw.
  EXPECT_FALSE(nlohmann::ordered_json::parse(repaired, nullptr, false).is_discarded());
}

class Routing : public ::testing::Test {
 protected:
  Routing() : app(run::inner(nullptr)) {
    // Records each name before serving it, so `handled` shows which invocations passed the grant
    // check.
    app.set_command_handler([this](AppHandle&, Invocation& invocation) {
      handled.push_back(invocation.command());
      // Every other name is not served.
      return testing::serve_test_commands(app, invocation, {{"signedIn", false}},
                                          [](const std::string& url) -> CommandResult {
                                            // A throw from the task surfaces as the command's
                                            // error text, which ArgumentsAndBlockingWork checks.
                                            if (url == "boom") throw std::runtime_error("exploded");
                                            return nlohmann::ordered_json(nullptr);
                                          });
    });
  }

  fake::FakeApp app;
  std::vector<std::string> handled;
};

TEST_F(Routing, RefusedCommandsNeverReachTheHandler) {
  // Refusals come by name, by a window label with no grant and by a remote origin, and none of
  // them reaches the handler.
  EXPECT_EQ(app.invoke("desktop_stat"),
            std::unexpected(std::string("Command desktop_stat not allowed by ACL")));
  EXPECT_EQ(app.invoke("desktop_state", {}, "other"),
            std::unexpected(std::string("Command desktop_state not allowed by ACL")));
  EXPECT_EQ(app.invoke("desktop_state", {}, "main", Origin::remote("https://x.test/")),
            std::unexpected(std::string("Command desktop_state not allowed by ACL")));
  EXPECT_TRUE(handled.empty());
}

TEST_F(Routing, GrantedCommandsReachTheHandlerOrAreNotFound) {
  EXPECT_EQ(app.invoke("desktop_state"), nlohmann::ordered_json({{"signedIn", false}}));
  EXPECT_EQ(app.invoke("captured_today"),
            std::unexpected(std::string("Command captured_today not found")));
  EXPECT_EQ(app.invoke("plugin:window|available_monitors"),
            std::unexpected(std::string("Command available_monitors not found")));
  // The plugin command is missing from `handled`: it was answered as not found without reaching
  // this handler.
  EXPECT_EQ(handled, (std::vector<std::string>{"desktop_state", "captured_today"}));
}

TEST_F(Routing, ArgumentsAndBlockingWork) {
  EXPECT_EQ(app.invoke("sign_in", {{"serverUrl", "https://ok"}}), nlohmann::ordered_json(nullptr));
  EXPECT_EQ(app.invoke("sign_in", nlohmann::ordered_json::object()),
            std::unexpected(std::string(
                "invalid args `serverUrl` for command `sign_in`: missing required key serverUrl")));
  // A number where a string is needed fails the argument check; only the prefix of the text is
  // fixed.
  auto mistyped = app.invoke("sign_in", {{"serverUrl", 5}});
  ASSERT_FALSE(mistyped);
  EXPECT_TRUE(mistyped.error().starts_with("invalid args `serverUrl` for command `sign_in`: "))
      << mistyped.error();
  EXPECT_EQ(
      app.invoke("sign_in", {{"serverUrl", "boom"}}),
      std::unexpected(std::string("command sign_in failed: its task ended abnormally: exploded")));
}

TEST(Invocations, AnswerOnceAndNeverHang) {
  std::vector<CommandResult> answers;
  auto collect = [&](CommandResult r) { answers.push_back(std::move(r)); };
  { Invocation dropped("start_timer", nlohmann::ordered_json::object(), "main", collect); }
  ASSERT_EQ(answers.size(), 1U);
  EXPECT_EQ(answers[0], std::unexpected(std::string("command start_timer ended without a reply")));

  answers.clear();
  {
    // The first answer wins and the later reject is ignored. The answered state moves with the
    // object, so neither destructor answers again.
    Invocation twice("x", nlohmann::ordered_json::object(), "main", collect);
    twice.resolve(1);
    twice.reject("late");
    EXPECT_TRUE(twice.answered());
    Invocation moved = std::move(twice);
    EXPECT_TRUE(moved.answered());
  }
  ASSERT_EQ(answers.size(), 1U);
  EXPECT_EQ(answers[0], nlohmann::ordered_json(1));

  answers.clear();
  {
    Invocation from_thread("y", nlohmann::ordered_json::object(), "main", collect);
    // Moved into a thread and resolved there; join ensures the answer is collected before the
    // count is checked.
    std::thread([inv = std::move(from_thread)]() mutable { inv.resolve("done"); }).join();
  }
  ASSERT_EQ(answers.size(), 1U);
  EXPECT_EQ(answers[0], nlohmann::ordered_json("done"));
}

TEST(Invocations, OptionalArguments) {
  // A null value and an absent key both read as no value, while a string where an int is asked for
  // is an error.
  Invocation inv("resolve_idle_return", {{"splitAt", nullptr}, {"n", "x"}}, "main",
                 [](CommandResult) {});
  EXPECT_EQ(inv.optional_arg<std::string>("splitAt").value(), std::nullopt);
  EXPECT_EQ(inv.optional_arg<std::string>("absent").value(), std::nullopt);
  EXPECT_FALSE(inv.optional_arg<int>("n").has_value());
  // Resolving here keeps the destructor from sending a dropped-reply rejection.
  inv.resolve(nullptr);
}

}  // namespace
}  // namespace quorvelin::framework
