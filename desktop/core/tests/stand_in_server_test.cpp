#include "stand_in_server.hpp"

#include <gtest/gtest.h>

#include "quorvelin/http.hpp"

namespace quorvelin {
namespace {

TEST(StandInServer, AnswersHealthOverTheRealTransport) {
  if (!testing::StandInServer::available()) GTEST_SKIP() << "testserver is not built";
  testing::StandInServer server;
  BlockingHttp http;
  const auto response = http.request("GET", server.origin() + "/health", {}, std::nullopt);
  ASSERT_TRUE(response) << response.error().message();
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, R"({"ok":true})");
}

}  // namespace
}  // namespace quorvelin
