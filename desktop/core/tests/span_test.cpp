#include "quorvelin/span.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quorvelin {
namespace {

TEST(SpanJson, WritesKeysInTheirFixedOrder) {
  const StoredSpan stored{
      7, Span{"Code", "main.cpp", "2024-01-01T10:00:00.000Z", "2024-01-01T10:05:00.5Z", true},
      false};
  EXPECT_EQ(span::to_json_text(stored),
            R"({"id":7,"app":"Code","title":"main.cpp","start":"2024-01-01T10:00:00.000Z",)"
            R"("end":"2024-01-01T10:05:00.5Z","idle":true,"uploaded":false})");
  EXPECT_EQ(span::to_json_text(stored.span),
            R"({"app":"Code","title":"main.cpp","start":"2024-01-01T10:00:00.000Z",)"
            R"("end":"2024-01-01T10:05:00.5Z","idle":true})");
}

TEST(SpanJson, ReplacesInvalidUtf8InsteadOfFailing) {
  const Span span{"A\xff", "t", "s", "e", false};
  EXPECT_EQ(
      span::to_json_text(span),
      "{\"app\":\"A\xEF\xBF\xBD\",\"title\":\"t\",\"start\":\"s\",\"end\":\"e\",\"idle\":false}");
}

TEST(SpanJson, RoundTripsThroughTheReader) {
  const Span span{"Terminal", "vim \"notes\"", "2024-01-01T10:00:00.000Z", "2024-01-01T10:00:01.5Z",
                  true};
  EXPECT_EQ(span::from_json_text(span::to_json_text(span)), span);
}

struct ReadCase {
  const char* json;
  const char* error;  // nullptr when the read succeeds
  bool idle = false;
};

class SpanReader : public ::testing::TestWithParam<ReadCase> {};

TEST_P(SpanReader, ReadsOrExplains) {
  const auto result = span::from_json_text(GetParam().json);
  if (GetParam().error == nullptr) {
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->app, "a");
    EXPECT_EQ(result->end, "e");
    EXPECT_EQ(result->idle, GetParam().idle);
  } else {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), GetParam().error);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SpanReader,
    ::testing::Values(
        ReadCase{R"({"app":"a","title":"t","start":"s","end":"e"})", nullptr, false},
        ReadCase{R"({"app":"a","title":"t","start":"s","end":"e","idle":true,"url":"x"})", nullptr,
                 true},
        ReadCase{R"({"url":{"nested":[1,{"app":5}]},"app":"a","title":"t","start":"s","end":"e"})",
                 nullptr, false},
        ReadCase{R"(["a","t","s","e"])", nullptr, false},
        ReadCase{R"(["a","t","s","e",true])", nullptr, true},
        ReadCase{R"({"app":"a","title":"t","start":"s"})", "missing field `end`"},
        ReadCase{R"({"end":"e","start":"s"})", "missing field `app`"},
        ReadCase{R"({"app":"a","app":"b","title":"t","start":"s","end":"e"})",
                 "duplicate field `app`"},
        ReadCase{R"({"app":5,"title":"t","start":"s","end":"e"})",
                 "invalid type: integer `5`, expected a string"},
        ReadCase{R"({"app":"a","title":null,"start":"s","end":"e"})",
                 "invalid type: null, expected a string"},
        ReadCase{R"({"app":"a","title":"t","start":"s","end":"e","idle":"yes"})",
                 "invalid type: string \"yes\", expected a boolean"},
        ReadCase{R"("span")", "invalid type: string \"span\", expected struct Span"},
        ReadCase{R"(["a","t","s"])", "invalid length 3, expected struct Span with 5 elements"},
        ReadCase{R"(["a","t","s","e",true,1])",
                 "invalid length 6, expected fewer elements in array"}));

TEST(SpanReader, RefusesTextThatIsNotJson) {
  EXPECT_FALSE(span::from_json_text("{\"app\":").has_value());
  EXPECT_FALSE(span::from_json_text("").has_value());
}

}  // namespace
}  // namespace quorvelin
