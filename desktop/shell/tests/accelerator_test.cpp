#include "framework/accelerator.hpp"

#include <gtest/gtest.h>

namespace quorvelin::framework {
namespace {

struct Parsed {
  const char* text;
  const char* canonical;
};

TEST(Accelerator, ParsesModifiersAndKeys) {
  const Parsed cases[] = {
      {"CommandOrControl+Shift+S", "Control+Shift+S"},
      {"CommandOrControl+Shift+P", "Control+Shift+P"},
      {"CmdOrCtrl+Shift+s", "Control+Shift+S"},
      {"ctrl+alt+Delete", "Control+Alt+Delete"},
      {"Super+Space", "Super+space"},
      {"Command+KeyK", "Super+K"},
      {"Shift+Digit7", "Shift+7"},
      {"Alt+F12", "Alt+F12"},
      {" Control + Shift + S ", "Control+Shift+S"},
      {"Option+PageDown", "Alt+Page_Down"},
      {"Control+ArrowUp", "Control+Up"},
      {"Control+Plus", "Control+plus"},
      {"F5", "F5"},
  };
  for (const auto& c : cases) {
    auto shortcut = parse_accelerator(c.text);
    ASSERT_TRUE(shortcut.has_value()) << c.text << ": " << shortcut.error().message();
    EXPECT_EQ(shortcut->to_string(), c.canonical) << c.text;
  }
}

TEST(Accelerator, CommandOrControlIsControlOnThisPlatform) {
  auto a = parse_accelerator("CommandOrControl+Shift+S");
  auto b = parse_accelerator("Control+Shift+S");
  auto c = parse_accelerator("Super+Shift+S");
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(*a, *b);
  EXPECT_NE(*a, *c);
  EXPECT_EQ(a->modifiers, ModControl | ModShift);
  EXPECT_EQ(a->key, "s");
}

TEST(Accelerator, RefusesMalformedTexts) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "\"\": no key"},
      {"   ", "\"   \": no key"},
      {"Control+Shift", "\"Control+Shift\": no key"},
      {"Control++S", "\"Control++S\": empty part"},
      {"Control+S+", "\"Control+S+\": empty part"},
      {"Control+S+T", "\"Control+S+T\": more than one key"},
      {"S+Control", "\"S+Control\": a modifier after the key"},
      {"Control+Banana", "\"Control+Banana\": unknown key \"Banana\""},
      {"Control+F0", "\"Control+F0\": unknown key \"F0\""},
      {"Control+F25", "\"Control+F25\": unknown key \"F25\""},
      {"Control+F01", "\"Control+F01\": unknown key \"F01\""},
      {"Control+é", "\"Control+é\": unknown key \"é\""},
  };
  for (const auto& [text, detail] : cases) {
    auto shortcut = parse_accelerator(text);
    ASSERT_FALSE(shortcut.has_value()) << text;
    EXPECT_EQ(shortcut.error().kind(), FrameworkError::Kind::InvalidAccelerator);
    EXPECT_EQ(shortcut.error().message(), std::string("invalid shortcut ") + detail);
  }
}

}  // namespace
}  // namespace quorvelin::framework
