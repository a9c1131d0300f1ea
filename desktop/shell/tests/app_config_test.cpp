/*
 * Checks the application context that run::inner produces: its identity, its single main window,
 * its page scripts, the updater plugin settings and its permissions, all read back from the
 * returned struct. run::build_context is tested for running its builder on a separate thread with
 * a large stack. It is also tested for turning a thrown builder error into a ContextError with an
 * exit status. parse_semver is exercised on valid and malformed version texts. A local base64
 * decoder lets the updater test inspect the public key text.
 */
#include "app_config.hpp"

#include <pthread.h>

#include <gtest/gtest.h>

#include "framework/bridge.hpp"

namespace quorvelin {
namespace {

// Decodes standard base64 by shifting each character's 6-bit value into buffer and emitting a byte
// whenever 8 or more bits are waiting; the topmost waiting bits form the byte. For "QQ==", Q is
// 16: after two characters buffer is 1040 with 12 bits, bits drops to 4 and (1040 >> 4) & 0xFF
// gives 65, 'A'. The '=' then ends the loop and the 4 leftover bits are dropped.
std::string base64_decode(std::string_view text) {
  static const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (char c : text) {
    if (c == '=') break;
    const auto value = alphabet.find(c);
    // Any character outside the alphabet, including whitespace or a line break, makes the whole
    // result empty, which the updater test catches with its ASSERT_FALSE on key_file.empty().
    if (value == std::string::npos) return {};
    buffer = (buffer << 6U) | static_cast<std::uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> static_cast<unsigned>(bits)) & 0xFFU));
    }
  }
  return out;
}

TEST(AppContext, CarriesTheProgramsIdentityAndWindow) {
  // An empty asset table is enough for these checks; the other tests pass nullptr instead.
  const auto context = run::inner(std::make_shared<framework::AssetTable>());
  EXPECT_EQ(context.product_name, "Quorvelin");
  EXPECT_EQ(context.version, "0.2.6");
  EXPECT_EQ(context.identifier, "com.nimbrelstudio.quorvelin");
  EXPECT_EQ(context.package.name, "Quorvelin");
  // The two empty strings are the prerelease and build parts, as the parse_semver test shows.
  EXPECT_EQ(context.package.version, (framework::SemVer{0, 2, 6, "", ""}));
  EXPECT_EQ(context.package.authors, "Nimbrel Studio");
  EXPECT_EQ(context.package.description, "Quorvelin desktop agent");
  EXPECT_EQ(context.package.package_name, "quorvelin-desktop");

  ASSERT_EQ(context.windows.size(), 1U);
  const auto& main = context.windows[0];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.url, "app/");
  EXPECT_EQ(main.title, "Quorvelin");
  EXPECT_EQ(main.width, 1100);
  EXPECT_EQ(main.height, 800);
  // The first group of window flags must all be true and the second all false, so one flipped
  // default in either group fails its check.
  EXPECT_TRUE(main.create && main.visible && main.focus && main.resizable && main.maximizable &&
              main.minimizable && main.closable && main.decorations);
  EXPECT_FALSE(main.center || main.maximized || main.fullscreen || main.always_on_top ||
               main.skip_taskbar || main.zoom_hotkeys);

  EXPECT_FALSE(context.content_security_policy.has_value());
  EXPECT_FALSE(context.freeze_prototype);
  // The global script object must be on, because each injected plugin script returns early when it
  // is missing.
  EXPECT_TRUE(context.global_script_object);
  EXPECT_EQ(context.dev_url, "http://127.0.0.1:8787/");
}

TEST(AppContext, InjectsTheBridgeThenTheFourPluginScripts) {
  const auto context = run::inner(nullptr);
  // Order matters: index 0 is the bridge core script, and indices 1 to 4 are the plugin scripts in
  // the order autostart, global-shortcut, opener, updater, each found by its command namespace
  // prefix.
  ASSERT_EQ(context.page_scripts.size(), 5U);
  EXPECT_EQ(context.page_scripts[0], framework::bridge::core_script());
  EXPECT_NE(context.page_scripts[0].find("__QUORVELIN__"), std::string::npos);
  const char* namespaces[] = {"plugin:autostart|", "plugin:global-shortcut|", "plugin:opener|",
                              "plugin:updater|"};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_NE(context.page_scripts[i + 1].find(namespaces[i]), std::string::npos) << i;
    // Each plugin script attaches itself only when the global object exists.
    EXPECT_NE(context.page_scripts[i + 1].find("if (!q) return;"), std::string::npos) << i;
  }
}

TEST(AppContext, UpdaterSettings) {
  const auto context = run::inner(nullptr);
  const auto& updater = context.plugins.at("updater");
  // The keys are collected in iteration order and compared with an ordered list, so both the set
  // of keys and their order must match.
  EXPECT_EQ(std::vector<std::string>({"endpoints", "pubkey", "requireSignedVersion"}), [&] {
    std::vector<std::string> keys;
    for (const auto& [key, value] : updater.items()) keys.push_back(key);
    return keys;
  }());
  ASSERT_EQ(updater["endpoints"].size(), 1U);
  const std::string endpoint = updater["endpoints"][0];
  // The endpoint's host is not pinned; only the scheme and the templated path with its target,
  // arch and current_version placeholders are checked.
  EXPECT_TRUE(endpoint.starts_with("https://")) << endpoint;
  EXPECT_TRUE(endpoint.ends_with("/api/updates/{{target}}/{{arch}}/{{current_version}}"))
      << endpoint;
  EXPECT_EQ(updater["requireSignedVersion"], true);

  const std::string pubkey = updater["pubkey"];
  // 152 base64 characters decode to at most 114 bytes.
  EXPECT_EQ(pubkey.size(), 152U);
  // The pubkey value is itself base64 of a key file: a comment line, then the key line checked
  // below.
  const std::string key_file = base64_decode(pubkey);
  ASSERT_FALSE(key_file.empty());
  const auto newline = key_file.find('\n');
  ASSERT_NE(newline, std::string::npos);
  EXPECT_TRUE(key_file.starts_with("untrusted comment: "));
  // Everything after the first newline is the key line.
  const std::string key_line = key_file.substr(newline + 1);
  EXPECT_EQ(key_line.size(), 57U);  // "RW" + base64 of the 42-byte key, and a line feed
  EXPECT_TRUE(key_line.starts_with("RW"));
  EXPECT_TRUE(key_line.ends_with("\n"));
}

TEST(AppContext, PermissionsAreCarriedInTheContext) {
  const auto context = run::inner(nullptr);
  ASSERT_TRUE(context.acl);
  EXPECT_EQ(context.acl->allowed.size(), 112U);
  EXPECT_TRUE(context.acl->app_manifest);
}

// The builder lambda records the thread it runs on. pthread_equal returns zero for different
// threads, so on_other_thread is true only when build_context ran the builder away from the
// caller. The reported stack size need only reach run::context_stack_bytes.
TEST(AppContext, IsBuiltOnAThreadWithAnEightMebibyteStack) {
  std::size_t seen_stack = 0;
  bool on_other_thread = false;
  const auto caller = ::pthread_self();
  auto context = run::build_context(std::make_shared<framework::AssetTable>(),
                                    [&](std::shared_ptr<const framework::AssetTable> assets) {
                                      // Reads the attributes of the running thread, which include
                                      // its actual stack size; the attribute object is destroyed
                                      // after use.
                                      pthread_attr_t attr;
                                      ::pthread_getattr_np(::pthread_self(), &attr);
                                      ::pthread_attr_getstacksize(&attr, &seen_stack);
                                      ::pthread_attr_destroy(&attr);
                                      on_other_thread =
                                          ::pthread_equal(caller, ::pthread_self()) == 0;
                                      return run::inner(std::move(assets));
                                    });
  ASSERT_TRUE(context.has_value());
  EXPECT_EQ(context->identifier, "com.nimbrelstudio.quorvelin");
  EXPECT_TRUE(on_other_thread);
  EXPECT_GE(seen_stack, run::context_stack_bytes);
}

// A builder that throws does not let the exception escape. build_context returns an error of kind
// BuilderFailed with exit status 101, and the exception text is appended to a fixed prefix.
TEST(AppContext, AFailedBuilderEndsWithStatus101) {
  auto context = run::build_context(
      nullptr, [](std::shared_ptr<const framework::AssetTable>) -> framework::Context {
        throw std::runtime_error("out of cheese");
      });
  ASSERT_FALSE(context.has_value());
  EXPECT_EQ(context.error().kind(), run::ContextError::Kind::BuilderFailed);
  EXPECT_EQ(context.error().exit_status(), 101);
  EXPECT_EQ(context.error().message(),
            "the generated application context failed during creation: out of cheese");
  // A ThreadSpawn error is built directly to check its message prefix and that its exit status is
  // nonzero; the exact status is not pinned.
  const run::ContextError spawn(run::ContextError::Kind::ThreadSpawn,
                                "Resource temporarily unavailable");
  EXPECT_EQ(spawn.message(),
            "unable to create thread with 8MiB stack: Resource temporarily unavailable");
  EXPECT_NE(spawn.exit_status(), 0);
}

TEST(AppContext, SemanticVersions) {
  EXPECT_EQ(app_config::parse_semver("0.2.6"), (framework::SemVer{0, 2, 6, "", ""}));
  EXPECT_EQ(app_config::parse_semver("1.10.0-rc.1+build.5"),
            (framework::SemVer{1, 10, 0, "rc.1", "build.5"}));
  // Rejected forms: an empty text, fewer or more than three numeric parts, a leading zero, a
  // non-numeric part, an empty prerelease, an empty dotted prerelease identifier, an empty build,
  // and surrounding spaces.
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3-a..b",
                          "1.2.3+", " 1.2.3", "1.2.3 "}) {
    EXPECT_FALSE(app_config::parse_semver(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace quorvelin
