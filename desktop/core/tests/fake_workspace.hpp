#pragma once
// A desktop whose window in front, title, idle time and accessibility grant
// are plain fields the test sets; it counts and records what it is asked.

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "quorvelin/capture_engine.hpp"

namespace quorvelin::testing {

class FakeWorkspace final : public Workspace {
 public:
  std::optional<FrontmostApp> app = FrontmostApp{"Editor", "org.example.editor", 42, 7};
  std::string title = "notes.txt";
  std::optional<double> idle_seconds = 0.0;
  bool trusted = true;

  // Runs inside each question for the window in front.
  std::function<void()> during_query;
  // The questions for the window in front (samples), and for it, its title
  // and the idle time together (queries).
  int samples = 0;
  int queries = 0;
  // The application whose title was last asked for.
  std::optional<FrontmostApp> title_asked_for;
  // The engine's handler of workspace notifications, once it observes.
  std::function<void(WorkspaceEvent)> observer;

  std::optional<FrontmostApp> frontmost_app() override {
    ++samples;
    ++queries;
    if (during_query) during_query();
    return app;
  }
  std::string focused_window_title(const FrontmostApp& of) override {
    ++queries;
    title_asked_for = of;
    return title;
  }
  std::optional<double> seconds_since_input() override {
    ++queries;
    return idle_seconds;
  }
  bool is_trusted() override { return trusted; }
  void observe(std::function<void(WorkspaceEvent)> o) override { observer = std::move(o); }
};

}  // namespace quorvelin::testing
