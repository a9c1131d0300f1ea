// Integration tests of the framework on a real X display (Xvfb, openbox) with
// real WebKitGTK: the page, the bridge, events, the tray menu, hotkeys, the
// single-instance guard and persistent website data. Each test case runs in
// its own process on its own display (see run_under_xvfb.sh).

#include <gtest/gtest.h>
// After GoogleTest: X11 defines macros (None, Bool) that its headers use as names.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "app_config.hpp"
#include "framework/gtk_app.hpp"
#include "framework/gtk_internal.hpp"
#include "temp_dir.hpp"
#include "test_commands.hpp"

namespace quorvelin::framework {
namespace {

using Json = nlohmann::json;  // compared without regard to key order
using Payload = nlohmann::ordered_json;
using namespace std::chrono_literals;

// Runs the main loop until `done` holds or the deadline passes.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds deadline = 20s) {
  // The deadline is fixed once, before the first check, so slow `done` calls (such as page
  // scripts) still count against it.
  const auto until = std::chrono::steady_clock::now() + deadline;
  // The condition is checked before the deadline, so a `done` that already holds succeeds without
  // a pass of the loop, even with a zero deadline.
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    // Wake at least every 10 ms so that conditions outside the loop are seen.
    bool fired = false;
    // Without this timer the blocking iteration below could sleep as long as no source is ready,
    // so a flag set by another thread (as in the tray test) would go unseen.
    const guint tick = g_timeout_add(
        10,
        [](gpointer data) {
          *static_cast<bool*>(data) = true;
          return G_SOURCE_REMOVE;
        },
        &fired);
    // Blocks until at least one source is dispatched; at the latest that is the 10 ms timer.
    g_main_context_iteration(nullptr, TRUE);
    // A timer that fired has already removed itself by returning G_SOURCE_REMOVE, so only an
    // unfired one is removed here; otherwise one timer would pile up per pass.
    if (!fired) g_source_remove(tick);
  }
  return true;
}

// Runs `body` as an async function in the page and returns its JSON value.
std::expected<Json, std::string> js(WebKitWebView* view, const std::string& body) {
  // The callback writes here through the user-data pointer, and `done` is set only after `value`,
  // so the wait never ends on the default value.
  struct Outcome {
    bool done = false;
    std::expected<Json, std::string> value = std::unexpected(std::string("no answer"));
  } outcome;
  // `body` becomes the body of an async function in the page's default script world, with no
  // arguments, source URI or cancellable, so it may use `await` and `return`.
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* out = static_cast<Outcome*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            g_cast<WebKitWebView>(source), result, &error);
        // A thrown exception or rejected promise arrives as a null value with a GError, whose
        // message becomes the error text.
        if (value == nullptr) {
          out->value = std::unexpected(std::string(error != nullptr ? error->message : "error"));
          if (error != nullptr) g_error_free(error);
        } else {
          // Indent 0 gives compact JSON text; for `undefined` no text comes back, which the next
          // line maps to null.
          char* text = jsc_value_to_json(value, 0);
          out->value = text != nullptr ? Json::parse(text) : Json();  // undefined reads as null
          g_free(text);
          g_object_unref(value);
        }
        out->done = true;
      },
      &outcome);
  // Gives up after pump_until's default of 20 s.
  if (!pump_until([&] { return outcome.done; })) return std::unexpected(std::string("timed out"));
  return outcome.value;
}

// Records a non-fatal failure naming the error and the script, then returns null, so the test goes
// on and later comparisons fail against that null.
Json js_ok(WebKitWebView* view, const std::string& body) {
  auto value = js(view, body);
  EXPECT_TRUE(value.has_value()) << (value ? "" : value.error()) << "\nin: " << body;
  return value ? *value : Json();
}

// The loading check comes first so no script is sent to a page that is still navigating; then the
// document must be complete and the fixture module's flag must be set.
bool page_ready(WebKitWebView* view) {
  if (webkit_web_view_is_loading(view) != FALSE) return false;
  auto ready =
      js(view, "return document.readyState === 'complete' && !!window.fixtureModuleLoaded;");
  // A script error or any value other than true counts as not ready, so pump_until keeps polling
  // instead of failing.
  return ready && *ready == true;
}

// The prelude of page scripts: a helper that turns a rejection into a record.
constexpr std::string_view prelude = R"JS(
  const q = window.__QUORVELIN__;
  async function outcome(promise) {
    try { return { resolved: await promise }; }
    catch (e) { return { type: typeof e, text: e }; }
  }
)JS";

// The prelude's `const q` and `outcome` are declared inside each call's own function body, so
// repeated scripts do not clash. For a rejection with the string 'no', outcome gives {type:
// 'string', text: 'no'}.
std::string script(std::string_view body) { return std::string(prelude) + std::string(body); }

// An absent asset yields an empty vector, so a size comparison would then expect zero bytes.
std::vector<std::uint8_t> fixture_icon() {
  const AssetTable table(embedded_assets());
  return table.get("/app/icon-192.png").value_or(std::vector<std::uint8_t>{});
}

class Gui : public ::testing::Test {
 protected:
  // Each variable points at a fresh subdirectory of this test's temporary directory, so the app
  // keeps its configuration, website data and runtime files there. Processes started through Child
  // inherit the same variables.
  void SetUp() override {
    const auto& root = dir_.path();
    for (const auto& [var, sub] : {std::pair{"HOME", "home"},
                                   {"XDG_CONFIG_HOME", "config"},
                                   {"XDG_DATA_HOME", "data"},
                                   {"XDG_CACHE_HOME", "cache"},
                                   {"XDG_STATE_HOME", "state"},
                                   {"XDG_RUNTIME_DIR", "run"}}) {
      std::filesystem::create_directories(root / sub);
      ::setenv(var, (root / sub).c_str(), 1);
    }
    // XDG_RUNTIME_DIR must be owned by the user with mode 0700 under the XDG Base Directory rules;
    // `replace` sets exactly owner read, write and execute.
    std::filesystem::permissions(root / "run", std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
  }

  // The test command handler: what the shell's handler would do, in small.
  static bool commands(AppHandle& app, Invocation& invocation) {
    // The sign_in reply calls is_main_thread() through this pointer when that reply is built, and
    // the page test expects false there. desktop_state's payload is built right here, on the
    // handler's own thread.
    AppHandle* handle = &app;
    // True means serve_test_commands took the command: desktop_state then resolves with the
    // payload given here, and sign_in with the reply the lambda builds.
    if (testing::serve_test_commands(
            app, invocation, Payload{{"demo", true}, {"onMainThread", app.is_main_thread()}},
            [handle](const std::string& url) -> CommandResult {
              return Payload{{"serverUrl", url}, {"onMainThread", handle->is_main_thread()}};
            })) {
      return true;
    }
    // Returning true without answering leaves the Invocation to be destroyed unanswered, and the
    // page then sees 'command record_span ended without a reply'.
    if (invocation.command() == "record_span") {
      return true;  // "forgets" to answer: the framework must still settle the promise
    }
    // False marks the command as not served, which the page receives as 'Command <name> not
    // found'.
    return false;
  }

  // Builds the application with the real context and the fixture page, runs
  // `body` once the page has loaded, then ends the loop.
  void run_app(const std::function<void(App&, WebKitWebView*)>& body, Builder builder = {}) {
    auto assets = std::make_shared<const AssetTable>(embedded_assets());
    auto context = run::build_context(assets);
    // An ASSERT in a void function returns only from run_app; the test ends with that failure
    // recorded.
    ASSERT_TRUE(context.has_value());
    builder.invoke_handler(&Gui::commands);
    // Stays null until build() returns below. The setup callback reads it, so setup must run only
    // once run() starts the app, after the assignment.
    App* app_ptr = nullptr;
    builder.setup([&](AppHandle&) -> std::expected<void, std::string> {
      WebKitWebView* view = app_ptr->web_view("main");
      // Waits for the fixture page before `body`; EXPECT lets the body still run, so its own
      // checks show what went wrong.
      EXPECT_TRUE(pump_until([&] { return page_ready(view); })) << "the page did not load";
      body(*app_ptr, view);
      // Ends the main loop; run() below then returns this code, which the test expects to be 0.
      app_ptr->exit(0);
      return {};
    });
    // `builder` is consumed here, so handlers such as on_shortcut must be set on it before run_app
    // is called.
    auto app = builder.build(std::move(*context));
    ASSERT_TRUE(app.has_value()) << app.error().message();
    app_ptr = app->get();
    EXPECT_EQ((*app)->run(), 0);
  }

  testing::TempDir dir_;
};

TEST_F(Gui, TheWindowLoadsTheEmbeddedEntryDocument) {
  run_app([](App& app, WebKitWebView* view) {
    auto window = app.get_window("main");
    ASSERT_TRUE(window);
    EXPECT_EQ(window->url(), "quorvelin://localhost/app/");
    EXPECT_EQ(window->title(), "Quorvelin");
    EXPECT_EQ(window->is_visible(), true);
    gint width = 0;
    gint height = 0;
    // The toplevel is measured, not the web view, so 1100 x 800 is the window's own size.
    gtk_window_get_size(g_cast<GtkWindow>(gtk_widget_get_toplevel(g_cast<GtkWidget>(view))), &width,
                        &height);
    EXPECT_EQ(width, 1100);
    EXPECT_EQ(height, 800);

    const Json page = js_ok(view, R"JS(
      return {
        title: document.title,
        bridgeAtFirstScript: window.bridgeAtFirstScript,
        bridgeAtModule: window.bridgeAtModule,
        root: document.getElementById('root').textContent,
      };)JS");
    EXPECT_EQ(page["title"], "Quorvelin");
    EXPECT_EQ(page["bridgeAtFirstScript"], true);  // injected before the page's own scripts
    EXPECT_EQ(page["bridgeAtModule"], true);
    EXPECT_EQ(page["root"], "fixture page loaded");

    // '/app/timer' has no asset but still gets the entry document with status 200. '%2D' decodes
    // to '-', so the icon asset is found. An absent file under /app/assets also falls back to the
    // entry document.
    const Json served = js_ok(view, R"JS(
      const route = await fetch('/app/timer');
      const icon = await fetch('/app/icon%2D192.png');
      const missing = await fetch('/app/assets/index-MISSING.js');
      return {
        routeStatus: route.status,
        routeIsEntry: (await route.text()).includes('<div id="root">'),
        policy: route.headers.get('content-security-policy'),
        iconType: icon.headers.get('content-type'),
        iconBytes: (await icon.arrayBuffer()).byteLength,
        missingIsEntry: (await missing.text()).includes('<div id="root">'),
      };)JS");
    EXPECT_EQ(served["routeStatus"], 200);
    EXPECT_EQ(served["routeIsEntry"], true);
    // null means the header is absent: fetch's headers.get returns null for a missing header.
    EXPECT_EQ(served["policy"], nullptr);
    EXPECT_EQ(served["iconType"], "image/png");
    // The served length must equal the embedded asset's size.
    EXPECT_EQ(served["iconBytes"], fixture_icon().size());
    EXPECT_EQ(served["missingIsEntry"], true);
  });
}

TEST_F(Gui, CommandsFromThePageAreCheckedAndAnswered) {
  run_app([](App&, WebKitWebView* view) {
    const Json out = js_ok(view, script(R"JS(
      return {
        granted: await outcome(q.core.invoke('desktop_state')),
        pool: await outcome(q.core.invoke('sign_in', { serverUrl: 'https://x.test' })),
        ungranted: await outcome(q.core.invoke('test_secret')),
        misspelt: await outcome(q.core.invoke('desktop_stat')),
        notServed: await outcome(q.core.invoke('captured_today')),
        pluginNotServed: await outcome(q.core.invoke('plugin:window|available_monitors')),
        closeWindow: await outcome(q.core.invoke('plugin:window|close')),
        missingArg: await outcome(q.core.invoke('sign_in', {})),
        dropped: await outcome(q.core.invoke('record_span', { span: {} })),
        autostart: await outcome(q.autostart.enable()),
        opener: await outcome(q.opener.openUrl('https://example.com')),
        shortcut: await outcome(q.globalShortcut.register('Control+K')),
        updater: await outcome(q.updater.check()),
      };)JS"));
    // desktop_state is answered on the main thread and sign_in off it, as each reply's
    // onMainThread shows.
    EXPECT_EQ(out["granted"], Json({{"resolved", {{"demo", true}, {"onMainThread", true}}}}));
    EXPECT_EQ(out["pool"],
              Json({{"resolved", {{"serverUrl", "https://x.test"}, {"onMainThread", false}}}}));
    auto refused = [](const char* text) { return Json({{"type", "string"}, {"text", text}}); };
    // Names outside the grant, a misspelt one included, are refused before the handler is asked;
    // only granted names the handler does not serve come back as not found.
    EXPECT_EQ(out["ungranted"], refused("Command test_secret not allowed by ACL"));
    EXPECT_EQ(out["misspelt"], refused("Command desktop_stat not allowed by ACL"));
    EXPECT_EQ(out["notServed"], refused("Command captured_today not found"));
    // The not-found text for a plugin command carries only the part after '|', unlike the ACL
    // refusal texts.
    EXPECT_EQ(out["pluginNotServed"], refused("Command available_monitors not found"));
    EXPECT_EQ(out["closeWindow"], refused("Command plugin:window|close not allowed by ACL"));
    // The argument check runs before the handler: an empty object lacks the required serverUrl
    // key.
    EXPECT_EQ(
        out["missingArg"],
        refused("invalid args `serverUrl` for command `sign_in`: missing required key serverUrl"));
    EXPECT_EQ(out["dropped"], refused("command record_span ended without a reply"));
    // The bridge's helpers map onto plugin commands, and those outside the grant are refused under
    // their full plugin:<name>|<command> names.
    EXPECT_EQ(out["autostart"], refused("Command plugin:autostart|enable not allowed by ACL"));
    EXPECT_EQ(out["opener"], refused("Command plugin:opener|open_url not allowed by ACL"));
    EXPECT_EQ(out["shortcut"],
              refused("Command plugin:global-shortcut|register not allowed by ACL"));
    EXPECT_EQ(out["updater"], refused("Command plugin:updater|check not allowed by ACL"));
  });
}

TEST_F(Gui, MalformedMessagesAreAnsweredNotDropped) {
  run_app([](App&, WebKitWebView* view) {
    // Posts raw messages straight to the script message handler, bypassing q.core.invoke, and
    // parses the reply string that postMessage resolves with.
    const Json out = js_ok(view, R"JS(
      const channel = window.webkit.messageHandlers.quorvelin;
      const send = async (m) => JSON.parse(await channel.postMessage(m));
      return {
        garbage: await send('garbage'),
        number: await send(42),
        noName: await send('{"args":{}}'),
        arrayArgs: await send('{"cmd":"desktop_state","args":[1]}'),
        huge: await send(JSON.stringify({ cmd: 'desktop_state', args: { blob: 'x'.repeat(5 << 20) } })),
        fine: await send('{"cmd":"desktop_state"}'),
      };)JS");
    // Each malformed message still resolves with {ok: false, error: text}, so the page's promise
    // does not stay pending.
    auto error = [](const char* text) { return Json({{"ok", false}, {"error", text}}); };
    EXPECT_EQ(out["garbage"], error("command message is not JSON"));
    // A number is refused before any JSON parsing, because messages must arrive as strings.
    EXPECT_EQ(out["number"], error("command message is not text"));
    EXPECT_EQ(out["noName"], error("command message has no command name"));
    EXPECT_EQ(out["arrayArgs"], error("arguments of command desktop_state must be an object"));
    // 5 << 20 makes a blob of 5,242,880 characters, over the framework's size limit; only the
    // start of that error text is fixed.
    EXPECT_EQ(out["huge"]["ok"], false);
    EXPECT_TRUE(out["huge"]["error"].get<std::string>().starts_with("command message too large"));
    EXPECT_EQ(out["fine"]["ok"], true);
  });
}

TEST_F(Gui, EventsReachListenersAndStopAfterUnlisten) {
  run_app([](App& app, WebKitWebView* view) {
    std::vector<Event> from_page;
    // The test requires this native listener to have run by the time the page's awaited emit has
    // resolved and js_ok has returned.
    app.listen("page-event", [&](const Event& e) { from_page.push_back(e); });
    js_ok(view, script(R"JS(
      window.got = []; window.sentinel = [];
      window.stop = await q.event.listen('demo-event', (e) => window.got.push(e.payload));
      await q.event.listen('sentinel', (e) => window.sentinel.push(e.payload));
      await q.event.emit('page-event', { from: 'page' });
      return true;)JS"));
    ASSERT_EQ(from_page.size(), 1U);
    EXPECT_EQ(from_page[0].payload, Payload({{"from", "page"}}));
    // The event carries the label of the window whose page emitted it.
    EXPECT_EQ(from_page[0].window, "main");

    // Emitted from another thread: handed to the main thread.
    std::thread([&] { ASSERT_TRUE(app.emit("demo-event", Payload{{"n", 1}})); }).join();
    // Delivery to the page is asynchronous, so the count is polled through the main loop instead
    // of read once.
    EXPECT_TRUE(pump_until([&] { return js_ok(view, "return window.got.length;") == 1; }));
    EXPECT_EQ(js_ok(view, "return window.got;"), Json::parse(R"([{"n":1}])"));

    js_ok(view, "window.stop(); return true;");
    // The unlisten reaches the native side before the next command does.
    js_ok(view, script("return await q.core.invoke('desktop_state');"));
    ASSERT_TRUE(app.emit("demo-event", Payload{{"n", 2}}));
    ASSERT_TRUE(app.emit("sentinel", "after"));
    // The test relies on events reaching the page in emit order. Once the sentinel has arrived,
    // n=2 would have arrived too had the listener still been registered, so no fixed wait is
    // needed.
    EXPECT_TRUE(pump_until([&] { return js_ok(view, "return window.sentinel.length;") == 1; }));
    EXPECT_EQ(js_ok(view, "return window.got;"), Json::parse(R"([{"n":1}])"));
  });
}

TEST_F(Gui, APageOfAnotherOriginHoldsNoGrant) {
  run_app([](App& app, WebKitWebView* view) {
    // Loading HTML with an https base URI gives the page that remote origin; the bridge object is
    // still present, but its calls must be refused.
    webkit_web_view_load_html(view, "<html><body><p>consent</p></body></html>",
                              "https://calendar.example.com/consent");
    // Waits until loading has finished and the URI has switched to the new origin; the loading
    // flag alone could still reflect the old page.
    ASSERT_TRUE(pump_until([&] {
      const char* uri = webkit_web_view_get_uri(view);
      return webkit_web_view_is_loading(view) == FALSE && uri != nullptr &&
             std::string(uri).starts_with("https://calendar.example.com/");
    }));
    EXPECT_EQ(app.get_window("main")->url(), "https://calendar.example.com/consent");
    const Json out = js_ok(view, script(R"JS(
      return {
        command: await outcome(q.core.invoke('desktop_state')),
        listen: await outcome(q.event.listen('auth-changed', () => {})),
      };)JS"));
    EXPECT_EQ(out["command"]["text"], "Command desktop_state not allowed by ACL");
    // Listening is itself a plugin:event command, so a page without the grant cannot subscribe
    // either.
    EXPECT_EQ(out["listen"]["text"], "Command plugin:event|listen not allowed by ACL");
  });
}

TEST_F(Gui, ThePageSetsTheWindowTheme) {
  run_app([](App&, WebKitWebView* view) {
    // Reads GTK's dark-theme preference, which setTheme is expected to change.
    auto prefer_dark = [] {
      gboolean dark = FALSE;
      g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
      return dark != FALSE;
    };
    const bool initial = prefer_dark();
    const auto set = [&](const char* value) {
      return js_ok(
          view, script(std::string("return await outcome(q.window.getCurrentWindow().setTheme(") +
                       value + "));"));
    };
    // outcome gives {resolved: undefined}, and JSON conversion drops undefined properties, so the
    // record arrives as an empty object.
    EXPECT_EQ(set("'dark'"), Json::object());  // resolved with nothing
    EXPECT_TRUE(prefer_dark());
    EXPECT_EQ(set("'light'"), Json::object());  // resolved with nothing
    EXPECT_FALSE(prefer_dark());
    // null withdraws the page's choice, and the setting returns to what it was before the test.
    EXPECT_EQ(set("null"), Json::object());  // resolved with nothing
    EXPECT_EQ(prefer_dark(), initial);
    // An unknown theme name rejects with a string naming it.
    EXPECT_EQ(set("'purple'")["text"], "unknown theme: purple");
  });
}

TEST_F(Gui, TrayMenuItemsReportClicksButNotChangesFromCode) {
  run_app([](App& app, WebKitWebView*) {
    std::vector<std::string> clicks;
    auto item = [&](const char* id, const char* text) {
      return *app.make_menu_item(id, text, true);
    };
    auto start = item("start", "Start");
    auto pause = *app.make_check_menu_item("pause", "Pause capture", true, false);
    auto separator = *app.make_separator();
    auto open = item("open", "Open Quorvelin");
    // The same separator handle is passed twice and appears as two entries, as the id list below
    // shows.
    auto menu = app.make_menu({start, separator, pause, separator, open});
    ASSERT_TRUE(menu) << menu.error().message();
    auto tray = app.build_tray(
        {.id = "main",
         .icon_png = fixture_icon(),
         .icon_as_template = true,
         .tooltip = "Quorvelin",
         .menu = *menu,
         .menu_on_left_click = true,
         .on_menu_event = [&](AppHandle&, const std::string& id) { clicks.push_back(id); }});
    ASSERT_TRUE(tray) << tray.error().message();
    // Looking the tray up by id gives back the same handle build_tray returned.
    EXPECT_EQ(app.tray_by_id("main"), *tray);
    EXPECT_TRUE((*tray)->set_tooltip("0:00:05 · Client work"));
    TrayIconSpec duplicate;
    duplicate.id = "main";
    // A second tray with an id already in use fails with the Tray kind.
    EXPECT_EQ(app.build_tray(duplicate).error().kind(), FrameworkError::Kind::Tray);
    // Three bytes are not a PNG image, so setting them as the icon fails with the Icon kind.
    EXPECT_EQ((*tray)->set_icon({1, 2, 3}).error().kind(), FrameworkError::Kind::Icon);

    // Set from code: the mark changes, no click is reported.
    ASSERT_TRUE(pause->set_checked(true));
    ASSERT_TRUE(pause->set_checked(false));
    EXPECT_TRUE(clicks.empty());

    // A click: reported with the item's id, and the mark flips.
    EXPECT_TRUE(gtk::activate_for_testing(pause));
    // The mark was false after the code changes above, so one click leaves it true.
    EXPECT_EQ(pause->is_checked(), true);
    EXPECT_TRUE(gtk::activate_for_testing(start));
    EXPECT_EQ(clicks, (std::vector<std::string>{"pause", "start"}));

    // Changed from another thread: carried out on the main thread, which the
    // caller waits for.
    bool changed = false;
    // The setters wait until the main thread has applied them, so this thread must keep pumping
    // the loop. Joining first would deadlock, with the worker waiting on a loop that nobody runs.
    std::thread worker([&] {
      ASSERT_TRUE(start->set_enabled(false));
      ASSERT_TRUE(start->set_text("Start timer"));
      changed = true;
    });
    EXPECT_TRUE(pump_until([&] { return changed; }));
    worker.join();
    EXPECT_EQ(start->is_enabled(), false);
    EXPECT_EQ(start->text(), "Start timer");
    EXPECT_FALSE(gtk::activate_for_testing(start));  // a disabled item cannot be clicked
    // The refused click on the disabled item added no entry.
    EXPECT_EQ(clicks.size(), 2U);

    // Insertion at a position, and a submenu at the end.
    auto update = item("update", "Update available");
    // Position 0 puts the new item first; the separator then goes to position 1, just after it.
    ASSERT_TRUE((*menu)->insert(update, 0));
    ASSERT_TRUE((*menu)->insert(*app.make_separator(), 1));
    auto crash = app.make_submenu("crash-test", "Crash Test", true,
                                  {item("crash-test-native", "Native crash")});
    ASSERT_TRUE(crash);
    ASSERT_TRUE((*menu)->append(*crash));
    std::vector<std::string> ids;
    for (const auto& entry : (*menu)->items()) ids.push_back(entry->id());
    // Separators carry an empty id; the three appear after update, after start and after pause.
    EXPECT_EQ(ids, (std::vector<std::string>{"update", "", "start", "", "pause", "", "open",
                                             "crash-test"}));
    // An item inside a submenu reports clicks through the same tray callback, with its own id.
    EXPECT_TRUE(gtk::activate_for_testing((*crash)->items()[0]));
    EXPECT_EQ(clicks.back(), "crash-test-native");
    ASSERT_TRUE((*menu)->remove(update));
    // Eight entries less the removed update item leaves seven; the separator inserted after it
    // stays.
    EXPECT_EQ((*menu)->items().size(), 7U);
  });
}

TEST_F(Gui, AHotkeyPressedWithXdotoolReachesItsHandler) {
  std::vector<std::pair<std::string, ShortcutState>> seen;
  // The shortcut handler goes on the builder, which run_app consumes, so it is set before the app
  // is built.
  Builder builder;
  builder.on_shortcut([&](AppHandle&, const Shortcut& s, ShortcutState state) {
    seen.emplace_back(s.to_string(), state);
  });
  run_app(
      [&](App& app, WebKitWebView*) {
        // CommandOrControl reads back as Control once parsed, which is the text the checks below
        // compare.
        auto timer = parse_accelerator("CommandOrControl+Shift+S");
        auto other = parse_accelerator("CommandOrControl+Shift+Y");
        ASSERT_TRUE(timer && other);
        ASSERT_TRUE(app.global_shortcuts().register_shortcut(*timer));
        ASSERT_TRUE(app.global_shortcuts().register_shortcut(*other));
        // A second registration of the same accelerator within this app fails with ShortcutTaken.
        EXPECT_EQ(app.global_shortcuts().register_shortcut(*timer).error().kind(),
                  FrameworkError::Kind::ShortcutTaken);

        auto press = [](const char* keys) {
          GError* error = nullptr;
          gchar* argv[] = {const_cast<gchar*>("xdotool"), const_cast<gchar*>("key"),
                           const_cast<gchar*>(keys), nullptr};
          // Each press finishes before the next starts: two xdotool runs at
          // once interleave their modifier presses and releases.
          gint status = 0;
          // Runs xdotool found through PATH and waits for it; `status` is the raw wait status, so
          // 0 means it exited normally with code 0.
          const bool ok =
              g_spawn_sync(nullptr, argv, nullptr, static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH),
                           nullptr, nullptr, nullptr, nullptr, &status, &error) != FALSE;
          if (error != nullptr) g_error_free(error);
          return ok && status == 0;
        };
        ASSERT_TRUE(press("ctrl+shift+s"));
        // One key press yields two reports, pressed then released, so both are awaited.
        EXPECT_TRUE(pump_until([&] { return seen.size() >= 2; }));
        ASSERT_GE(seen.size(), 2U);
        EXPECT_EQ(seen[0], std::make_pair(std::string("Control+Shift+S"), ShortcutState::Pressed));
        EXPECT_EQ(seen[1], std::make_pair(std::string("Control+Shift+S"), ShortcutState::Released));

        // Unregistered: no longer reported (the second key shows the first was handled).
        ASSERT_TRUE(app.global_shortcuts().unregister_shortcut(*timer));
        EXPECT_FALSE(app.global_shortcuts().is_registered(*timer));
        ASSERT_TRUE(press("ctrl+shift+s"));
        ASSERT_TRUE(press("ctrl+shift+y"));
        EXPECT_TRUE(pump_until([&] { return seen.size() >= 3; }));
        ASSERT_GE(seen.size(), 3U);
        EXPECT_EQ(seen[2].first, "Control+Shift+Y");
      },
      std::move(builder));
}

TEST_F(Gui, AGrabThatAnotherProgramHoldsIsRefused) {
  run_app([](App& app, WebKitWebView*) {
    // Another client takes Control+Shift+P first.
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    const KeyCode p = XKeysymToKeycode(other, XStringToKeysym("p"));
    // A passive grab of P with Control and Shift on the root window: the same combination the app
    // will try.
    XGrabKey(other, p, ControlMask | ShiftMask, DefaultRootWindow(other), False, GrabModeAsync,
             GrabModeAsync);
    // Waits until the server has processed the grab, so it is in force before the app asks.
    XSync(other, False);

    auto taken = parse_accelerator("CommandOrControl+Shift+P");
    ASSERT_TRUE(taken);
    auto refused = app.global_shortcuts().register_shortcut(*taken);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "the display refused the shortcut \"Control+Shift+P\"; another program may hold it");
    EXPECT_FALSE(app.global_shortcuts().is_registered(*taken));
    // The X server drops a client's passive grabs when its connection closes, which frees the
    // combination.
    XCloseDisplay(other);

    // Once the other program lets go, the grab succeeds.
    EXPECT_TRUE(app.global_shortcuts().register_shortcut(*taken));
  });
}

// Runs `command` through the shell and returns everything it wrote to standard output. The result
// is an empty string when popen fails or nothing was written, and the exit status is ignored.
std::string run_tool(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  ::pclose(pipe);
  return out;
}

TEST_F(Gui, AScreenshotOfTheWindowIsKept) {
  run_app([](App&, WebKitWebView* view) {
    GtkWidget* toplevel = gtk_widget_get_toplevel(g_cast<GtkWidget>(view));
    // The X window id of the toplevel, which the screenshot tool addresses directly.
    const auto xid = gdk_x11_window_get_xid(gtk_widget_get_window(toplevel));
    std::filesystem::create_directories(QUORVELIN_ARTIFACTS_DIR);
    const std::string file = std::string(QUORVELIN_ARTIFACTS_DIR) + "/main-window.png";
    // Painting lags the load a little: take shots until the page shows.
    std::string info;
    const bool painted = pump_until(
        [&] {
          // Captures the window to the PNG file, then asks for its width, height and the standard
          // deviation of its pixels; a shot of one flat colour has deviation 0.
          run_tool("import -window " + std::to_string(xid) + " " + file + " 2>/dev/null");
          info = run_tool("identify -format '%w %h %[fx:standard_deviation]' " + file +
                          " 2>/dev/null");
          double deviation = 0;
          int w = 0;
          int h = 0;
          // All three numbers must parse, and a deviation at or below 0.001 counts as a page not
          // yet painted.
          return std::sscanf(info.c_str(), "%d %d %lf", &w, &h, &deviation) == 3 &&
                 deviation > 0.001;
        },
        30s);
    EXPECT_TRUE(painted) << info;
    // The shot must show the full 1100 x 800 window, the same size checked in the first test.
    EXPECT_TRUE(info.starts_with("1100 800 ")) << info;
  });
}

// --- separate processes -------------------------------------------------------

class Child {
 public:
  // Starts the program with its standard output on a pipe and the other streams inherited; with no
  // PATH search, args[0] must be a path. DO_NOT_REAP_CHILD leaves the exit status for waitpid in
  // wait().
  Child(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    GError* error = nullptr;
    gint out = -1;
    ok_ =
        g_spawn_async_with_pipes(nullptr, argv.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr,
                                 nullptr, &pid_, nullptr, &out, nullptr, &error) != FALSE;
    if (error != nullptr) g_error_free(error);
    out_ = out;
  }
  // A child still running is sent SIGTERM and given 5 s, so no child outlives its test unwaited.
  ~Child() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGTERM);
      wait(5s);
    }
    if (out_ >= 0) ::close(out_);
  }
  [[nodiscard]] bool started() const { return ok_; }

  // Reads lines until one starts with `prefix`; the line, or nothing.
  std::optional<std::string> line_starting(std::string_view prefix,
                                           std::chrono::milliseconds deadline = 30s) {
    // Lines before the match are discarded and a partial line stays in buffer_, so each call
    // continues where the last one stopped. A timeout, a poll error or the end of output all give
    // nothing.
    const auto until = std::chrono::steady_clock::now() + deadline;
    for (;;) {
      for (auto newline = buffer_.find('\n'); newline != std::string::npos;
           newline = buffer_.find('\n')) {
        std::string line = buffer_.substr(0, newline);
        buffer_.erase(0, newline + 1);
        if (line.starts_with(prefix)) return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{out_, POLLIN, 0};
      // The poll waits only for the time left of the deadline, so several reads share one budget.
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char chunk[4096];
      const ssize_t n = ::read(out_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // The exit status, or nothing when the child is still running at the deadline.
  std::optional<int> wait(std::chrono::milliseconds deadline = 30s) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (!exited_) {
      int status = 0;
      const pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        exited_ = true;
        // A child killed by a signal reports 128 plus the signal number, as shells do: SIGTERM
        // (15) gives 143.
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      if (std::chrono::steady_clock::now() >= until) return std::nullopt;
      std::this_thread::sleep_for(20ms);
    }
    // Once the child has been reaped, later calls return the stored status at once.
    return status_;
  }

 private:
  // Stays 0 when spawning failed, so the destructor then neither kills nor waits.
  GPid pid_ = 0;
  int out_ = -1;
  bool ok_ = false;
  bool exited_ = false;
  int status_ = -1;
  // Output read but not yet returned, including a trailing partial line.
  std::string buffer_;
};

TEST_F(Gui, LocalStorageSurvivesARestart) {
  {
    // Both children get the XDG data directory that SetUp chose, so the website data the first
    // writes is what the second reads. The block destroys `first` after it has exited, before
    // `second` starts.
    Child first({QUORVELIN_DEMO, "--eval",
                 "localStorage.setItem('quorvelin.test', 'kept'); return "
                 "localStorage.getItem('quorvelin.test');"});
    ASSERT_TRUE(first.started());
    // The child prints RESULT followed by the script's value as JSON, hence the quotes around
    // kept.
    EXPECT_EQ(first.line_starting("RESULT"), "RESULT \"kept\"");
    EXPECT_EQ(first.wait(), 0);
  }
  Child second({QUORVELIN_DEMO, "--eval", "return localStorage.getItem('quorvelin.test');"});
  ASSERT_TRUE(second.started());
  EXPECT_EQ(second.line_starting("RESULT"), "RESULT \"kept\"");
  EXPECT_EQ(second.wait(), 0);
}

// xdotool prints the id of each visible window titled exactly Quorvelin; empty output means none
// is shown.
bool main_window_visible() {
  return !run_tool("xdotool search --onlyvisible --name '^Quorvelin$' 2>/dev/null").empty();
}

TEST_F(Gui, ARestartRunsTheProgramAgainInOrder) {
  ::unsetenv("QUORVELIN_DEMO_RESTARTED");
  Child demo({QUORVELIN_DEMO, "--restart-once", "--eval", "return location.href;"});
  ASSERT_TRUE(demo.started());
  // line_starting consumes output in order, so RESULT is found only if it follows RESTARTING.
  EXPECT_TRUE(demo.line_starting("RESTARTING").has_value());
  // The same process runs again: the lock was released, the page loads anew.
  EXPECT_EQ(demo.line_starting("RESULT"), "RESULT \"quorvelin://localhost/app/\"");
  EXPECT_EQ(demo.wait(), 0);
}

TEST_F(Gui, ClosingTheWindowCanBeTurnedIntoHiding) {
  Builder builder;
  // Turns a close request for main into a hide: prevent_close keeps the window, and the hide's
  // result is ignored.
  builder.on_window_event([](Window& window, WindowEvent& event) {
    if (event.kind == WindowEvent::Kind::CloseRequested && window.label() == "main") {
      event.prevent_close = true;
      (void)window.hide();
    }
  });
  run_app(
      [](App& app, WebKitWebView* view) {
        auto* toplevel = g_cast<GtkWindow>(gtk_widget_get_toplevel(g_cast<GtkWidget>(view)));
        // Requests a close as the window manager's close button would, which goes through the
        // window event handler.
        gtk_window_close(toplevel);
        auto window = app.get_window("main");
        EXPECT_TRUE(pump_until([&] { return window->is_visible() == false; }));
        ASSERT_EQ(app.get_window("main"), window);  // hidden, not destroyed
        // The && chain stops at the first call that fails.
        ASSERT_TRUE(window->unminimize() && window->show() && window->set_focus());
        EXPECT_EQ(window->is_visible(), true);
        // The page was not reloaded: the module's flag set at first load is still there.
        EXPECT_EQ(js_ok(view, "return !!window.fixtureModuleLoaded;"), true);  // same page
      },
      std::move(builder));
}

TEST_F(Gui, AWindowClosedForGoodIsGone) {
  run_app([](App& app, WebKitWebView* view) {
    auto window = app.get_window("main");
    // With no handler preventing it, the close removes the window from the app's windows.
    gtk_window_close(g_cast<GtkWindow>(gtk_widget_get_toplevel(g_cast<GtkWidget>(view))));
    EXPECT_TRUE(pump_until([&] { return app.get_window("main") == nullptr; }));
    // The handle taken before the close still works as an object, but its calls report WindowGone.
    EXPECT_EQ(window->show().error().kind(), FrameworkError::Kind::WindowGone);
    EXPECT_TRUE(app.emit("auth-changed", false));  // no window left: nothing to deliver to
  });
}

TEST_F(Gui, ASecondLaunchShowsTheFirstInstancesWindow) {
  // --hidden starts without showing the window and --stay keeps the process running; READY reports
  // that it is up.
  Child first({QUORVELIN_DEMO, "--hidden", "--stay"});
  ASSERT_TRUE(first.started());
  ASSERT_TRUE(first.line_starting("READY").has_value());
  EXPECT_FALSE(main_window_visible());

  // A plain second launch is expected to pass its start to the first instance and exit with 0.
  Child second({QUORVELIN_DEMO});
  ASSERT_TRUE(second.started());
  EXPECT_EQ(second.wait(), 0);
  // After the child has exited, its pipe reaches the end of output, so a missing READY is settled
  // within the 100 ms.
  EXPECT_EQ(second.line_starting("READY", 100ms), std::nullopt);  // it never opened a window

  // The first instance reports the second launch and is then expected to show its window.
  EXPECT_TRUE(first.line_starting("SECOND-LAUNCH").has_value());
  const auto until = std::chrono::steady_clock::now() + 20s;
  // The window is shown by another process, so visibility is polled every 50 ms for up to 20 s.
  while (!main_window_visible() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(main_window_visible());
}

}  // namespace
}  // namespace quorvelin::framework
