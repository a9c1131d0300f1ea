#include "quorvelin/permissions.hpp"

#include <gtest/gtest.h>

namespace quorvelin {
namespace {

using enum PermissionState;

struct TransitionCase {
  PermissionState from;
  PermissionState trusted;
  PermissionState untrusted;
  PermissionState requested;
};

class PermissionTransitions : public ::testing::TestWithParam<TransitionCase> {};

TEST_P(PermissionTransitions, FollowTheTable) {
  const TransitionCase& c = GetParam();
  const auto granted = permissions::poll(c.from, true);
  const auto refused = permissions::poll(c.from, false);
  EXPECT_EQ(granted.state, c.trusted);
  EXPECT_EQ(refused.state, c.untrusted);
  EXPECT_EQ(permissions::request(c.from), c.requested);

  // The page hears of every change, and only of changes.
  EXPECT_EQ(granted.changed, c.trusted != c.from);
  EXPECT_EQ(refused.changed, c.untrusted != c.from);
  // Only losing a granted permission closes the open span.
  EXPECT_FALSE(granted.withdrawn);
  EXPECT_EQ(refused.withdrawn, c.from == Granted);
}

INSTANTIATE_TEST_SUITE_P(AllStates, PermissionTransitions,
                         ::testing::Values(TransitionCase{NotRequested, Granted, NotRequested,
                                                          Requested},
                                           TransitionCase{Requested, Granted, Denied, Requested},
                                           TransitionCase{Granted, Granted, Denied, Granted},
                                           TransitionCase{Denied, Granted, Denied, Denied}));

TEST(Permissions, ARequestReadsDeniedAtTheNextPollWithoutAGrant) {
  PermissionState state = permissions::request(NotRequested);
  const auto next = permissions::poll(state, false);
  EXPECT_EQ(next.state, Denied);
  EXPECT_TRUE(next.changed);
}

TEST(Permissions, TextAndJsonForms) {
  for (const auto& [state, text] :
       {std::pair{NotRequested, "not_requested"}, std::pair{Requested, "requested"},
        std::pair{Granted, "granted"}, std::pair{Denied, "denied"}}) {
    EXPECT_EQ(permissions::to_text(state), text);
    EXPECT_EQ(permissions::from_text(text), state);
    EXPECT_EQ(permissions::to_json(Permissions{state}).dump(),
              std::string{R"({"accessibility":")"} + text + "\"}");
  }
  EXPECT_EQ(permissions::from_text("Granted"), std::nullopt);
  EXPECT_EQ(permissions::from_text(""), std::nullopt);
  EXPECT_EQ(Permissions{}.accessibility, NotRequested);
  EXPECT_FALSE(permissions::ready(Permissions{}));
  EXPECT_TRUE(permissions::ready(Permissions{Granted}));
}

}  // namespace
}  // namespace quorvelin
