#pragma once
// The welcome-back rules: which absence to offer when the user returns while
// a timer runs, and what the user's answer means on the server.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "quorvelin/span.hpp"

namespace quorvelin {

// The absence offered to the user: from the end of the last active span to
// the moment of the check.
struct AwayWindow {
  std::string start;
  std::string end;

  bool operator==(const AwayWindow&) const = default;
};

// The user's answer to the welcome-back prompt.
struct IdleChoice {
  struct Keep {
    bool operator==(const Keep&) const = default;
  };
  struct Discard {
    bool operator==(const Discard&) const = default;
  };
  struct Split {
    std::string at;  // time text chosen by the user
    bool operator==(const Split&) const = default;
  };
  using Value = std::variant<Keep, Discard, Split>;
};

// What to do on the server.
struct IdleResolution {
  // Nothing to do.
  struct Keep {
    bool operator==(const Keep&) const = default;
  };
  // Stop the running entry at `stop_at`, then continue it.
  struct Discard {
    std::string entry_id;
    std::string stop_at;
    bool operator==(const Discard&) const = default;
  };
  // Split the running entry at `at`.
  struct Split {
    std::string entry_id;
    std::string at;
    bool operator==(const Split&) const = default;
  };
  using Value = std::variant<Keep, Discard, Split>;
};

namespace idle {

// The absence to offer, when the last active span ended at least
// `threshold_minutes` whole minutes before `now`. A threshold of 0 or less
// never offers one.
std::optional<AwayWindow> idle_return_prompt(std::span<const StoredSpan> spans,
                                             std::string_view now, std::int64_t threshold_minutes);

// The server actions for the user's answer. Never fails.
IdleResolution::Value plan_idle_resolution(std::string_view entry_id, const AwayWindow& away,
                                           IdleChoice::Value choice);

}  // namespace idle
}  // namespace quorvelin
