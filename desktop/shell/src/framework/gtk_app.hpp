#pragma once
// The framework on GTK 3 + WebKitGTK 4.1: the builder that assembles the
// application from the context and the shell's handlers, and the running
// application.

#include <memory>
#include <string>
#include <vector>

#include "framework/app.hpp"

using WebKitWebView = struct _WebKitWebView;

namespace quorvelin::framework {

// The program's own content is served under this address.
inline constexpr std::string_view app_origin = "quorvelin://localhost";

// True when `uri` is a page of the program's own content.
bool is_local_uri(std::string_view uri);

class App : public AppHandle {
 public:
  // Creates the context's windows, calls the setup handler and runs the event
  // loop until exit. Returns the exit status. A failed setup writes its line
  // on standard error and returns 1.
  virtual int run(RunEventHandler on_event = {}) = 0;

  // The web view of a window, for tests that drive the page.
  [[nodiscard]] virtual WebKitWebView* web_view(std::string_view label) = 0;
};

class Builder {
 public:
  Builder& setup(SetupHandler handler);
  Builder& invoke_handler(CommandHandler handler);
  Builder& on_window_event(WindowEventHandler handler);
  Builder& on_shortcut(ShortcutHandler handler);
  // Turns on the single-instance guard: a later launch is handed to `handler`
  // in this copy, and the later copy exits with status 0.
  Builder& single_instance(SecondLaunchHandler handler);
  // The process's arguments, kept for restarts and second launches.
  Builder& args(int argc, char** argv);

  // Opens the display and makes the application. Does not return in a later
  // copy when the single-instance guard is on.
  Result<std::unique_ptr<App>> build(Context context);

 private:
  SetupHandler setup_;
  CommandHandler command_;
  WindowEventHandler window_event_;
  ShortcutHandler shortcut_;
  SecondLaunchHandler second_launch_;
  std::vector<std::string> args_;
};

}  // namespace quorvelin::framework
