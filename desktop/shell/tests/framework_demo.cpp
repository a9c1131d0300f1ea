// A small program on the framework for the integration tests: the window
// `main` with the embedded fixture page and a few test commands.
//
//   framework_demo [--hidden] [--stay] [--restart-once] [--eval BODY]
//
// Prints "READY" when the first page has loaded; with --eval runs BODY as the
// body of an async function in the page and prints "RESULT <json>" or
// "ERROR <text>", then exits unless --stay. A second launch shows the window
// of the first and prints "SECOND-LAUNCH" there. With --restart-once the first
// run restarts itself through the framework after loading.

#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app_config.hpp"
#include "framework/gtk_app.hpp"
#include "framework/gtk_internal.hpp"
#include "test_commands.hpp"

namespace {

using namespace quorvelin;

struct Options {
  bool restart = false;
  bool hidden = false;
  bool stay = false;
  std::string eval;
};

struct Demo {
  Options options;
  framework::App* app = nullptr;
  bool loaded = false;
};

void say(const std::string& line) {
  std::fprintf(stdout, "%s\n", line.c_str());
  std::fflush(stdout);
}

void on_eval_done(GObject* source, GAsyncResult* result, gpointer data) {
  auto* demo = static_cast<Demo*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
      framework::g_cast<WebKitWebView>(source), result, &error);
  if (value == nullptr) {
    say(std::string("ERROR ") + (error != nullptr ? error->message : "unknown"));
    if (error != nullptr) g_error_free(error);
  } else {
    char* json = jsc_value_to_json(value, 0);
    say(std::string("RESULT ") + (json != nullptr ? json : "null"));
    g_free(json);
    g_object_unref(value);
  }
  if (!demo->options.stay) demo->app->exit(0);
}

void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* demo = static_cast<Demo*>(data);
  if (event != WEBKIT_LOAD_FINISHED || demo->loaded) return;
  demo->loaded = true;
  say("READY");
  if (demo->options.restart && std::getenv("QUORVELIN_DEMO_RESTARTED") == nullptr) {
    ::setenv("QUORVELIN_DEMO_RESTARTED", "1", 1);
    say("RESTARTING");
    demo->app->restart();
    return;
  }
  if (!demo->options.eval.empty()) {
    webkit_web_view_call_async_javascript_function(
        view, demo->options.eval.c_str(), static_cast<gssize>(demo->options.eval.size()), nullptr,
        nullptr, nullptr, nullptr, &on_eval_done, demo);
  }
}

void show_main(framework::AppHandle& app) {
  if (auto window = app.get_window("main")) {
    (void)window->unminimize();
    (void)window->show();
    (void)window->set_focus();
  }
}

}  // namespace

int main(int argc, char** argv) {
  Demo demo;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--restart-once") == 0)
      demo.options.restart = true;
    else if (std::strcmp(argv[i], "--hidden") == 0)
      demo.options.hidden = true;
    else if (std::strcmp(argv[i], "--stay") == 0)
      demo.options.stay = true;
    else if (std::strcmp(argv[i], "--eval") == 0 && i + 1 < argc)
      demo.options.eval = argv[++i];
  }

  auto assets = std::make_shared<const framework::AssetTable>(framework::embedded_assets());
  auto context = run::build_context(assets);
  if (!context) {
    std::fprintf(stderr, "%s\n", context.error().message().c_str());
    return context.error().exit_status();
  }

  framework::Builder builder;
  builder.args(argc, argv)
      .single_instance(
          [](framework::AppHandle& app, const std::vector<std::string>&, const std::string&) {
            show_main(app);
            say("SECOND-LAUNCH");
          })
      .on_window_event([](framework::Window& window, framework::WindowEvent& event) {
        if (event.kind == framework::WindowEvent::Kind::CloseRequested) {
          event.prevent_close = true;
          (void)window.hide();
        }
      })
      .invoke_handler([](framework::AppHandle& app, framework::Invocation& invocation) {
        return testing::serve_test_commands(app, invocation,
                                            {{"demo", true}, {"main", app.is_main_thread()}},
                                            [](const std::string& url) -> framework::CommandResult {
                                              return nlohmann::ordered_json{{"serverUrl", url}};
                                            });
      })
      .setup([&demo](framework::AppHandle& app) -> std::expected<void, std::string> {
        if (demo.options.hidden) {
          if (auto r = app.get_window("main")->hide(); !r)
            return std::unexpected(r.error().message());
        }
        return {};
      });

  auto app = builder.build(std::move(*context));
  if (!app) {
    std::fprintf(stderr, "error while running Quorvelin: %s\n", app.error().message().c_str());
    return 1;
  }
  demo.app = app->get();
  // Hook the page's first load once the window exists (in the Ready event).
  return (*app)->run([&demo](framework::AppHandle&, framework::RunEvent event) {
    if (event == framework::RunEvent::Ready) {
      framework::gtk::connect(demo.app->web_view("main"), "load-changed",
                              framework::g_callback(&on_load), &demo);
    }
  });
}
