#pragma once
// The application context: the one immutable record that configures the
// framework (identity, windows, page scripts, command permissions, the asset
// table, the updater's settings). Built once at start-up; read-only after.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/acl.hpp"
#include "framework/assets.hpp"

namespace quorvelin::framework {

struct WindowConfig {
  std::string label;
  std::string url;  // a path inside the program's own content, such as "app/"
  std::string title;
  int width = 800;   // logical pixels
  int height = 600;  // logical pixels
  bool create = true;
  bool visible = true;
  bool focus = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorations = true;
  bool center = false;
  bool maximized = false;
  bool fullscreen = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool zoom_hotkeys = false;
  bool devtools = false;
};

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;
  std::string build;

  bool operator==(const SemVer&) const = default;
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// A raw RGBA image, rows top to bottom.
struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

struct Context {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  std::string dev_url;  // the page's development server (unused by the built program)
  std::optional<std::string> content_security_policy;  // none: documents are served unchanged
  bool freeze_prototype = false;
  bool global_script_object = true;
  std::shared_ptr<const AssetTable> assets;
  std::optional<RgbaImage> default_window_icon;
  PackageInfo package;
  std::vector<std::string> page_scripts;  // injected at document start, in order
  std::shared_ptr<const AclTables> acl;
  nlohmann::ordered_json plugins;  // plugin settings by plugin name
};

}  // namespace quorvelin::framework
