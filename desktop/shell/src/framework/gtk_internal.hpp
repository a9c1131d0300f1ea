#pragma once
// Pieces of the GTK implementation shared by its source files.

#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <memory>

#include "framework/app.hpp"
#include "framework/gobject.hpp"
#include "framework/main_queue.hpp"

namespace quorvelin::framework::gtk {

// Called on the main thread with the id of a menu item that the user chose.
using MenuActivate = std::function<void(const std::string& id)>;

Result<std::shared_ptr<MenuItem>> make_menu_item(std::shared_ptr<MainQueue> queue,
                                                 MenuActivate activate, std::string id,
                                                 std::string text, bool enabled);
Result<std::shared_ptr<CheckMenuItem>> make_check_menu_item(std::shared_ptr<MainQueue> queue,
                                                            MenuActivate activate, std::string id,
                                                            std::string text, bool enabled,
                                                            bool checked);
Result<std::shared_ptr<Separator>> make_separator(std::shared_ptr<MainQueue> queue);
Result<std::shared_ptr<Submenu>> make_submenu(std::shared_ptr<MainQueue> queue, std::string id,
                                              std::string text, bool enabled);
Result<std::shared_ptr<Menu>> make_menu(std::shared_ptr<MainQueue> queue);

// The tray icon, shown through the desktop's status notifier (AppIndicator).
// `icon_dir` holds the icon files that the indicator reads.
Result<std::shared_ptr<TrayIcon>> make_tray(std::shared_ptr<MainQueue> queue, TrayIconSpec spec,
                                            std::filesystem::path icon_dir);

// Global shortcuts through X11 key grabs on the root window. Events go to
// `on_event` on the main thread.
std::unique_ptr<GlobalShortcuts> make_x11_shortcuts(
    std::shared_ptr<MainQueue> queue, std::function<void(const Shortcut&, ShortcutState)> on_event);

// Activates the first widget of a menu item as a click would (tests only).
bool activate_for_testing(const std::shared_ptr<MenuEntry>& entry);

inline bool is_instance_of(gpointer object, GType type) {
  return object != nullptr &&
         g_type_check_instance_is_a(static_cast<GTypeInstance*>(object), type) != FALSE;
}

inline gulong connect(gpointer instance, const char* signal, GCallback callback, gpointer data) {
  return g_signal_connect_data(instance, signal, callback, data, nullptr,
                               static_cast<GConnectFlags>(0));
}

}  // namespace quorvelin::framework::gtk
