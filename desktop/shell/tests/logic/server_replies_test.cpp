/*
 * Table-driven checks that parse server reply bodies with read_timer_response,
 * read_projects_response and read_settings_response and compare each result. A well-formed reply
 * gives a value. A missing or null "entry" gives an empty timer entry. A wrong member type, a
 * missing required member, a repeated key in the object being read, trailing text or non-JSON
 * gives std::nullopt. A repeated key inside an unrelated member such as "other" is still accepted.
 */
#include "server_replies.hpp"

#include <gtest/gtest.h>

namespace quorvelin {
namespace {

TEST(ServerReplies, TimerReplies) {
  using Entry = std::optional<TimerEntry>;
  // `read` is the expected outcome: an outer nullopt means the reply is rejected, while an outer
  // value holding an empty Entry means a valid reply with no running timer.
  const struct {
    const char* body;
    std::optional<Entry> read;
  } cases[] = {
      {R"({"entry":null})", Entry{}},
      {R"({})", Entry{}},
      {R"({"entry":{"id":"7","startedAt":"2024-05-01T10:00:00.000Z"},"other":[1,{"a":1,"a":2}]})",
       Entry{TimerEntry{"7", "2024-05-01T10:00:00.000Z", std::nullopt}}},
      {R"({"entry":{"id":"7","startedAt":"s","projectId":null}})",
       Entry{TimerEntry{"7", "s", std::nullopt}}},
      {R"({"entry":{"id":"7","startedAt":"s","projectId":"p1"}})",
       Entry{TimerEntry{"7", "s", "p1"}}},
      {R"({"entry":{"id":7,"startedAt":"s"}})", std::nullopt},
      {R"({"entry":{"startedAt":"s"}})", std::nullopt},
      {R"({"entry":{"id":"7","startedAt":"s","projectId":3}})", std::nullopt},
      {R"({"entry":{"id":"7","id":"8","startedAt":"s"}})", std::nullopt},
      {R"({"entry":null,"entry":null})", std::nullopt},
      {R"({"entry":"7"})", std::nullopt},
      {R"([{"id":"7"}])", std::nullopt},
      {"not json", std::nullopt},
      {R"({"entry":null} trailing)", std::nullopt},
      {"", std::nullopt},
  };
  // Streaming the body names the failing case in the message.
  for (const auto& c : cases) EXPECT_EQ(read_timer_response(c.body), c.read) << c.body;
}

TEST(ServerReplies, ProjectAndSettingsReplies) {
  using Rows = std::vector<std::pair<std::string, std::string>>;
  // Two rows with the same id are both kept and the extra "color" member is ignored, so the result
  // is {{"p1","A"},{"p1","B"}}.
  EXPECT_EQ(read_projects_response(
                R"({"projects":[{"id":"p1","name":"A","color":"red"},{"id":"p1","name":"B"}]})"),
            (Rows{{"p1", "A"}, {"p1", "B"}}));
  EXPECT_EQ(read_projects_response(R"({"projects":[]})"), Rows{});
  for (const char* bad :
       {R"({"projects":[{"id":"p1","name":"A","name":"B"}]})", R"({"projects":[{"id":"p1"}]})",
        R"({})", R"({"projects":{}})", R"({"projects":[],"projects":[]})", "<html>"}) {
    EXPECT_EQ(read_projects_response(bad), std::nullopt) << bad;
  }
  // The read settings can be indexed by member name, so one member is compared directly.
  EXPECT_EQ(read_settings_response(R"({"settings":{"nudgeAfterMinutes":5}})")
                .value()["nudgeAfterMinutes"],
            5);
  for (const char* bad :
       {R"({"settings":[]})", R"({})", R"({"settings":{},"settings":{}})", "[]", "{"}) {
    EXPECT_EQ(read_settings_response(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace quorvelin
