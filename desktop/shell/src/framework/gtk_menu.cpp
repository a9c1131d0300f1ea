// Menus and the tray icon on GTK and AppIndicator.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <libayatana-appindicator/app-indicator.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <mutex>

#include <fmt/format.h>

#include "framework/gtk_internal.hpp"

namespace quorvelin::framework::gtk {
namespace {

// An entry that can be shown in one or more menus: each container asks for a
// widget of its own.
class GtkEntry {
 public:
  virtual ~GtkEntry() = default;
  // Container calls attach on the main thread when it inserts the entry and keeps the returned
  // widget beside it. It hands that same pointer back to detach on removal or when the container
  // is destroyed, so every detach pairs with an earlier attach.
  virtual Result<GtkWidget*> attach() = 0;     // main thread; the entry keeps a reference
  virtual void detach(GtkWidget* widget) = 0;  // main thread
};

// Frees widgets on the main thread, whichever thread drops the last handle.
void release_widgets(const std::shared_ptr<MainQueue>& queue,
                     std::vector<std::pair<GtkWidget*, gulong>> widgets) {
  // The lambda owns the list by move, so it stays valid when posted. For each pair, the handler is
  // disconnected first; 0 marks a widget with no handler, as separators and submenu items store.
  // Destroy then takes the widget out of its parent, and the unref drops the reference the entry
  // took with g_object_ref_sink in attach.
  auto release = [widgets = std::move(widgets)] {
    for (auto [widget, handler] : widgets) {
      if (handler != 0) g_signal_handler_disconnect(widget, handler);
      gtk_widget_destroy(widget);
      g_object_unref(widget);
    }
  };
  // GTK objects may only be touched on the main thread. A destructor runs on whichever thread
  // releases the last shared_ptr, so elsewhere the work is queued rather than done now.
  if (queue->is_main_thread()) {
    release();
  } else {
    queue->post(std::move(release));  // dropped with the queue when the loop is gone
  }
}

// Takes `widget` out of `widgets` and frees it; one not among them is left
// alone.
void release_widget(const std::shared_ptr<MainQueue>& queue,
                    std::vector<std::pair<GtkWidget*, gulong>>& widgets, GtkWidget* widget) {
  // Matches by widget pointer alone. An unknown widget returns early, so detaching the same widget
  // twice does nothing the second time.
  auto found = std::find_if(widgets.begin(), widgets.end(),
                            [&](const auto& entry) { return entry.first == widget; });
  if (found == widgets.end()) return;
  // The pair is copied before erase invalidates the iterator.
  auto entry = *found;
  widgets.erase(found);
  release_widgets(queue, {entry});
}

// One class serves plain and check items. checked_ is empty for a plain item, and every check-only
// call tests it. Text, enabled and checked state sit under mutex_ so any thread may read them,
// while widgets_ is touched only on the main thread. Setters therefore store the value first, so
// later attaches see it, and then push it to each existing widget through call_on_main.
class ItemImpl final : public CheckMenuItem, public GtkEntry {
 public:
  ItemImpl(std::shared_ptr<MainQueue> queue, MenuActivate activate, std::string id,
           std::string text, bool enabled, std::optional<bool> checked)
      : queue_(std::move(queue)),
        activate_(std::move(activate)),
        id_(std::move(id)),
        text_(std::move(text)),
        enabled_(enabled),
        checked_(checked) {}

  // widgets_ is moved out so release_widgets can post it when this runs off the main thread.
  ~ItemImpl() override { release_widgets(queue_, std::move(widgets_)); }

  const std::string& id() const override { return id_; }

  Result<std::string> text() override {
    std::lock_guard lock(mutex_);
    return text_;
  }
  Result<void> set_text(const std::string& text) override {
    {
      std::lock_guard lock(mutex_);
      text_ = text;
    }
    // The lambda works on its own copy of the text, not text_, so it needs no lock.
    return call_on_main<void>(*queue_, [this, text]() -> Result<void> {
      for (auto [widget, handler] : widgets_) {
        gtk_menu_item_set_label(g_cast<GtkMenuItem>(widget), text.c_str());
      }
      return {};
    });
  }
  Result<bool> is_enabled() override {
    std::lock_guard lock(mutex_);
    return enabled_;
  }
  Result<void> set_enabled(bool enabled) override {
    {
      std::lock_guard lock(mutex_);
      enabled_ = enabled;
    }
    return call_on_main<void>(*queue_, [this, enabled]() -> Result<void> {
      for (auto [widget, handler] : widgets_) gtk_widget_set_sensitive(widget, enabled);
      return {};
    });
  }
  // A plain item reports an error here rather than false.
  Result<bool> is_checked() override {
    std::lock_guard lock(mutex_);
    if (!checked_) return not_check_item();
    return *checked_;
  }
  Result<void> set_checked(bool checked) override {
    {
      std::lock_guard lock(mutex_);
      // The lock is dropped before call_on_main; on_activate takes the same mutex on the main
      // thread.
      if (!checked_) return not_check_item();
      checked_ = checked;
    }
    return call_on_main<void>(*queue_, [this, checked]() -> Result<void> {
      set_marks(checked);
      return {};
    });
  }

  // Takes a snapshot of the state under the lock, then builds the widget outside it. Whether a
  // GtkCheckMenuItem or a plain GtkMenuItem is made depends on checked_ having a value, which is
  // fixed at construction. The ref_sink gives the entry its own reference, which the unref in
  // release_widgets matches. The handler id is stored with the widget so set_marks can block it
  // and release can disconnect it.
  Result<GtkWidget*> attach() override {
    std::string text;
    bool enabled = false;
    std::optional<bool> checked;
    {
      std::lock_guard lock(mutex_);
      text = text_;
      enabled = enabled_;
      checked = checked_;
    }
    GtkWidget* widget = checked ? gtk_check_menu_item_new_with_label(text.c_str())
                                : gtk_menu_item_new_with_label(text.c_str());
    if (widget == nullptr) return fail(FrameworkError::Kind::Menu, "cannot create item " + id_);
    g_object_ref_sink(widget);
    if (checked) gtk_check_menu_item_set_active(g_cast<GtkCheckMenuItem>(widget), *checked);
    gtk_widget_set_sensitive(widget, enabled);
    const gulong handler = connect(widget, "activate", g_callback(&ItemImpl::on_activate), this);
    widgets_.emplace_back(widget, handler);
    gtk_widget_show(widget);
    return widget;
  }

  void detach(GtkWidget* widget) override { release_widget(queue_, widgets_, widget); }

  // Used by activate_for_testing; it is null until the item is in some menu.
  GtkWidget* first_widget() const { return widgets_.empty() ? nullptr : widgets_.front().first; }

 private:
  static std::unexpected<FrameworkError> not_check_item() {
    return fail(FrameworkError::Kind::Menu, "not a check item");
  }

  // Sets every widget's mark with the click handler held back, so a change
  // made by code never reads as the user's click.
  void set_marks(bool checked) {
    // Example: a check item shown in two menus, and the user clicks the first. GTK has already set
    // that widget active, so the equality test skips it. Only the second widget changes, with its
    // handler blocked so its own activate does not fire and flip checked_ back.
    for (auto [widget, handler] : widgets_) {
      auto* item = g_cast<GtkCheckMenuItem>(widget);
      if ((gtk_check_menu_item_get_active(item) != FALSE) == checked) continue;
      g_signal_handler_block(widget, handler);
      gtk_check_menu_item_set_active(item, checked);
      g_signal_handler_unblock(widget, handler);
    }
  }

  // Runs on the main thread from the activate signal of any of the item's widgets. For a check
  // item, the clicked widget's new state becomes checked_, then the other widgets are brought in
  // line. The mutex is released before set_marks and the callback, because is_checked locks it
  // again and std::mutex is not recursive.
  static void on_activate(GtkWidget* widget, gpointer data) {
    auto* self = static_cast<ItemImpl*>(data);
    bool is_check = false;
    {
      std::lock_guard lock(self->mutex_);
      if (self->checked_) {
        // GTK flipped this widget's mark before telling us.
        self->checked_ = gtk_check_menu_item_get_active(g_cast<GtkCheckMenuItem>(widget)) != FALSE;
        is_check = true;
      }
    }
    // is_checked cannot fail here: is_check is set only when checked_ has a value.
    if (is_check) self->set_marks(*self->is_checked());
    // activate_ may be empty. Passing the id lets one handler serve many items.
    if (self->activate_) self->activate_(self->id_);
  }

  std::shared_ptr<MainQueue> queue_;
  MenuActivate activate_;
  std::string id_;
  mutable std::mutex mutex_;
  std::string text_;
  bool enabled_;
  std::optional<bool> checked_;
  std::vector<std::pair<GtkWidget*, gulong>> widgets_;  // main thread only
};

// A separator has no state to change, so id_ stays empty. Its widgets are stored with handler 0,
// which release_widgets reads as no signal to disconnect.
class SeparatorImpl final : public Separator, public GtkEntry {
 public:
  explicit SeparatorImpl(std::shared_ptr<MainQueue> queue) : queue_(std::move(queue)) {}
  ~SeparatorImpl() override { release_widgets(queue_, std::move(widgets_)); }
  const std::string& id() const override { return id_; }

  Result<GtkWidget*> attach() override {
    GtkWidget* widget = gtk_separator_menu_item_new();
    g_object_ref_sink(widget);
    gtk_widget_show(widget);
    widgets_.emplace_back(widget, 0);
    return widget;
  }
  void detach(GtkWidget* widget) override { release_widget(queue_, widgets_, widget); }

 private:
  std::shared_ptr<MainQueue> queue_;
  std::string id_;
  std::vector<std::pair<GtkWidget*, gulong>> widgets_;
};

// The items of a menu or submenu, and the GtkMenu that shows them.
class Container {
 public:
  // The GtkMenu is made and sunk here, so menu_ is never null and the container owns one reference
  // to it until the destructor. make_menu and make_submenu construct on the main thread because of
  // this call.
  explicit Container(std::shared_ptr<MainQueue> queue) : queue_(std::move(queue)) {
    menu_ = gtk_menu_new();
    g_object_ref_sink(menu_);
  }
  // Each entry is detached first, which releases the widget it made for this menu, and then the
  // menu itself is destroyed. The lambda holds the entries' shared_ptrs, so they stay alive until
  // it runs, on the main thread or queued there.
  ~Container() {
    auto entries = std::move(entries_);
    GtkWidget* menu = menu_;
    auto release = [entries = std::move(entries), menu] {
      for (const auto& [entry, widget] : entries) {
        if (auto* gtk_entry = dynamic_cast<GtkEntry*>(entry.get())) gtk_entry->detach(widget);
      }
      gtk_widget_destroy(menu);
      g_object_unref(menu);
    };
    if (queue_->is_main_thread()) {
      release();
    } else {
      queue_->post(std::move(release));
    }
  }

  // A null entry is refused before any main-thread work. The position is clamped to the current
  // size, so a missing or too-large position appends. With 3 entries, position 10 or nullopt gives
  // at = 3. The same index goes to the GTK shell and to entries_, which keeps the two in one
  // order.
  Result<void> insert(std::shared_ptr<MenuEntry> entry, std::optional<std::size_t> position) {
    if (!entry) return fail(FrameworkError::Kind::Menu, "no item to insert");
    return call_on_main<void>(*queue_, [this, entry, position]() -> Result<void> {
      auto* gtk_entry = dynamic_cast<GtkEntry*>(entry.get());
      if (gtk_entry == nullptr) return fail(FrameworkError::Kind::Menu, "item of another kind");
      auto widget = gtk_entry->attach();
      // When attach fails, nothing has been added to the menu or to entries_.
      if (!widget) return std::unexpected(widget.error());
      // The lock guards entries_ against items(), which may run on another thread.
      std::lock_guard lock(mutex_);
      const std::size_t at = std::min(position.value_or(entries_.size()), entries_.size());
      gtk_menu_shell_insert(g_cast<GtkMenuShell>(menu_), *widget, static_cast<gint>(at));
      entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(at), {entry, *widget});
      return {};
    });
  }

  // Looks up the entry by shared_ptr identity. An item inserted twice has a widget for each
  // insert, and only the first copy found is removed.
  Result<void> remove(const std::shared_ptr<MenuEntry>& entry) {
    return call_on_main<void>(*queue_, [this, entry]() -> Result<void> {
      std::pair<std::shared_ptr<MenuEntry>, GtkWidget*> removed;
      {
        std::lock_guard lock(mutex_);
        auto found = std::find_if(entries_.begin(), entries_.end(),
                                  [&](const auto& e) { return e.first == entry; });
        if (found == entries_.end()) {
          return fail(FrameworkError::Kind::Menu, "the item is not in this menu");
        }
        removed = *found;
        entries_.erase(found);
      }
      // The widget leaves the GtkMenu before detach destroys and unrefs it.
      gtk_container_remove(g_cast<GtkContainer>(menu_), removed.second);
      if (auto* gtk_entry = dynamic_cast<GtkEntry*>(removed.first.get())) {
        gtk_entry->detach(removed.second);
      }
      return {};
    });
  }

  // Returns a copy of the handles taken under the lock, so the caller can walk it while other
  // threads insert or remove.
  std::vector<std::shared_ptr<MenuEntry>> items() const {
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<MenuEntry>> out;
    for (const auto& [entry, widget] : entries_) out.push_back(entry);
    return out;
  }

  [[nodiscard]] GtkWidget* widget() const { return menu_; }

 private:
  std::shared_ptr<MainQueue> queue_;
  GtkWidget* menu_;
  mutable std::mutex mutex_;
  std::vector<std::pair<std::shared_ptr<MenuEntry>, GtkWidget*>> entries_;
};

// A menu or a submenu (`Base`) whose items are kept in a Container.
template <typename Base>
class WithItems : public Base {
 public:
  explicit WithItems(std::shared_ptr<MainQueue> queue) : items_(std::move(queue)) {}
  // Menus and submenus send every item call to one Container. Append passes no position, which
  // Container turns into the end, and prepend is an insert at 0.
  Result<void> append(std::shared_ptr<MenuEntry> entry) override {
    return items_.insert(std::move(entry), std::nullopt);
  }
  Result<void> prepend(std::shared_ptr<MenuEntry> entry) override {
    return items_.insert(std::move(entry), 0);
  }
  Result<void> insert(std::shared_ptr<MenuEntry> entry, std::size_t position) override {
    return items_.insert(std::move(entry), position);
  }
  Result<void> remove(const std::shared_ptr<MenuEntry>& entry) override {
    return items_.remove(entry);
  }
  std::vector<std::shared_ptr<MenuEntry>> items() const override { return items_.items(); }

 protected:
  Container items_;
};

// Exposes the GtkMenu so TrayImpl::apply_menu can hand it to the indicator. That cast fails for a
// Menu not made by make_menu.
class MenuImpl final : public WithItems<Menu> {
 public:
  using WithItems::WithItems;
  [[nodiscard]] GtkWidget* widget() const { return items_.widget(); }
};

// A submenu is both a list of items and an entry that can sit in a parent menu. Unlike ItemImpl,
// it has a single widget_, so it can be in only one parent at a time, and attach fails while it is
// attached.
class SubmenuImpl final : public WithItems<Submenu>, public GtkEntry {
 public:
  SubmenuImpl(std::shared_ptr<MainQueue> queue, std::string id, std::string text, bool enabled)
      : WithItems(queue),
        queue_(std::move(queue)),
        id_(std::move(id)),
        text_(std::move(text)),
        enabled_(enabled) {}
  // The Container in the base class is destroyed after this body and releases the GtkMenu and the
  // child entries.
  ~SubmenuImpl() override {
    if (widget_ != nullptr) release_widgets(queue_, {{widget_, 0}});
  }
  const std::string& id() const override { return id_; }
  Result<std::string> text() override { return text_; }
  Result<void> set_enabled(bool enabled) override {
    enabled_ = enabled;
    return call_on_main<void>(*queue_, [this, enabled]() -> Result<void> {
      if (widget_ != nullptr) gtk_widget_set_sensitive(widget_, enabled);
      return {};
    });
  }
  // The GtkMenu from items_ becomes the new item's submenu, so opening the item shows the child
  // entries.
  Result<GtkWidget*> attach() override {
    if (widget_ != nullptr) {
      return fail(FrameworkError::Kind::Menu, "submenu " + id_ + " is already in a menu");
    }
    widget_ = gtk_menu_item_new_with_label(text_.c_str());
    g_object_ref_sink(widget_);
    gtk_menu_item_set_submenu(g_cast<GtkMenuItem>(widget_), items_.widget());
    gtk_widget_set_sensitive(widget_, enabled_.load());
    gtk_widget_show(widget_);
    return widget_;
  }
  void detach(GtkWidget* widget) override {
    if (widget != widget_) return;
    // Keep our GtkMenu alive for a later attach.
    g_object_ref(items_.widget());
    gtk_menu_item_set_submenu(g_cast<GtkMenuItem>(widget_), nullptr);
    release_widgets(queue_, {{widget_, 0}});
    // Clearing widget_ lets a later attach succeed and keeps the destructor from releasing the
    // widget a second time.
    widget_ = nullptr;
  }

 private:
  std::shared_ptr<MainQueue> queue_;
  std::string id_;
  std::string text_;
  // Atomic because set_enabled may run on any thread while attach reads the value on the main
  // thread.
  std::atomic<bool> enabled_;
  GtkWidget* widget_ = nullptr;
};

// --- tray ---------------------------------------------------------------------

std::string indicator_id(const std::string& id) {
  // The status notifier's id must be unique per program and icon.
  return fmt::format("quorvelin-{}-{}", ::getpid(), id);
}

// Wraps one AppIndicator. Indicator calls run on the main thread: create runs inside make_tray's
// call_on_main, and each setter goes through call_on_main. menu_ holds the Menu it was given, so
// the GtkMenu that the indicator shows lives as long as the tray.
class TrayImpl final : public TrayIcon {
 public:
  TrayImpl(std::shared_ptr<MainQueue> queue, std::string id, std::filesystem::path icon_dir)
      : queue_(std::move(queue)), id_(std::move(id)), icon_dir_(std::move(icon_dir)) {}

  // The passive status takes the icon out of the tray before the indicator's reference is dropped.
  ~TrayImpl() override {
    AppIndicator* indicator = indicator_;
    auto release = [indicator] {
      if (indicator != nullptr) {
        app_indicator_set_status(indicator, APP_INDICATOR_STATUS_PASSIVE);
        g_object_unref(indicator);
      }
    };
    if (queue_->is_main_thread()) {
      release();
    } else {
      queue_->post(std::move(release));
    }
  }

  // The order matters. The icon directory must exist before the theme path is set and the first
  // PNG is written, and the status becomes active only after the icon, title and menu are in
  // place. An empty icon_png skips the icon. On a failure, the early return leaves the indicator
  // made but not active.
  Result<void> create(const TrayIconSpec& spec) {
    std::error_code ec;
    std::filesystem::create_directories(icon_dir_, ec);
    if (ec) return fail(FrameworkError::Kind::Tray, "cannot create " + icon_dir_.string());
    indicator_ =
        app_indicator_new(indicator_id(id_).c_str(), "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (indicator_ == nullptr)
      return fail(FrameworkError::Kind::Tray, "cannot create the indicator");
    app_indicator_set_icon_theme_path(indicator_, icon_dir_.c_str());
    if (!spec.icon_png.empty()) {
      if (auto r = apply_icon(spec.icon_png); !r) return r;
    }
    apply_tooltip(spec.tooltip);
    if (spec.menu) {
      if (auto r = apply_menu(spec.menu); !r) return r;
    }
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    return {};
  }

  const std::string& id() const override { return id_; }

  Result<void> set_tooltip(const std::optional<std::string>& tooltip) override {
    return call_on_main<void>(*queue_, [this, tooltip]() -> Result<void> {
      apply_tooltip(tooltip);
      return {};
    });
  }
  // If the cast in apply_menu fails, the old menu stays in place.
  Result<void> set_menu(std::shared_ptr<Menu> menu) override {
    return call_on_main<void>(*queue_, [this, menu]() { return apply_menu(menu); });
  }
  Result<void> set_icon(const std::vector<std::uint8_t>& png) override {
    return call_on_main<void>(*queue_, [this, png]() { return apply_icon(png); });
  }
  Result<void> set_visible(bool visible) override {
    return call_on_main<void>(*queue_, [this, visible]() -> Result<void> {
      app_indicator_set_status(
          indicator_, visible ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
      return {};
    });
  }

 private:
  void apply_tooltip(const std::optional<std::string>& tooltip) {
    // The status notifier shows the title where other systems show a tooltip.
    app_indicator_set_title(indicator_, tooltip ? tooltip->c_str() : "");
  }

  // Storing the shared_ptr in menu_ keeps the menu's Container, and with it the GtkMenu the
  // indicator points to, alive after the call.
  Result<void> apply_menu(const std::shared_ptr<Menu>& menu) {
    auto* impl = dynamic_cast<MenuImpl*>(menu.get());
    if (impl == nullptr) return fail(FrameworkError::Kind::Tray, "menu of another kind");
    app_indicator_set_menu(indicator_, g_cast<GtkMenu>(impl->widget()));
    menu_ = menu;
    return {};
  }

  // The bytes are decoded only to check that they form a PNG. The decoded image is dropped, and
  // the raw bytes go to disk for the indicator to load by name. When the write step fails, close
  // is still called, with no error out, before the loader is unreferenced.
  Result<void> apply_icon(const std::vector<std::uint8_t>& png) {
    GErrorBox error;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", error.out());
    if (loader == nullptr) return fail(FrameworkError::Kind::Icon, error.message());
    const bool decoded =
        gdk_pixbuf_loader_write(loader, png.data(), png.size(), error.out()) != FALSE &&
        gdk_pixbuf_loader_close(loader, error.out()) != FALSE;
    if (!decoded) gdk_pixbuf_loader_close(loader, nullptr);
    g_object_unref(loader);
    if (!decoded) return fail(FrameworkError::Kind::Icon, error.message());

    // A new file name for every change, so the indicator reloads it.
    const std::string name = fmt::format("{}-{}", id_, ++icon_serial_);
    // Example: with id "main", the second change writes main-2.png into icon_dir_ and passes
    // main-2 as the icon name. The theme path set in create lets the indicator find it.
    const auto path = icon_dir_ / (name + ".png");
    {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(png.data()),
                static_cast<std::streamsize>(png.size()));
      if (!out) return fail(FrameworkError::Kind::Icon, "cannot write " + path.string());
    }
    app_indicator_set_icon_full(indicator_, name.c_str(), "Quorvelin");
    // The old file is removed only after the indicator has the new name. A failure to remove it is
    // ignored.
    if (!last_icon_.empty()) {
      std::error_code ec;
      std::filesystem::remove(last_icon_, ec);
    }
    last_icon_ = path;
    return {};
  }

  std::shared_ptr<MainQueue> queue_;
  std::string id_;
  std::filesystem::path icon_dir_;
  AppIndicator* indicator_ = nullptr;
  std::shared_ptr<Menu> menu_;
  // Incremented before use, so the first icon file ends in -1.
  unsigned icon_serial_ = 0;
  std::filesystem::path last_icon_;
};

}  // namespace

// Plain and check items share ItemImpl: nullopt or a bool picks the kind. These are built on the
// calling thread, since no GTK object exists until attach.
Result<std::shared_ptr<MenuItem>> make_menu_item(std::shared_ptr<MainQueue> queue,
                                                 MenuActivate activate, std::string id,
                                                 std::string text, bool enabled) {
  return std::make_shared<ItemImpl>(std::move(queue), std::move(activate), std::move(id),
                                    std::move(text), enabled, std::nullopt);
}

Result<std::shared_ptr<CheckMenuItem>> make_check_menu_item(std::shared_ptr<MainQueue> queue,
                                                            MenuActivate activate, std::string id,
                                                            std::string text, bool enabled,
                                                            bool checked) {
  return std::make_shared<ItemImpl>(std::move(queue), std::move(activate), std::move(id),
                                    std::move(text), enabled, checked);
}

Result<std::shared_ptr<Separator>> make_separator(std::shared_ptr<MainQueue> queue) {
  return std::make_shared<SeparatorImpl>(std::move(queue));
}

// Built on the main thread because the Container in the constructor calls gtk_menu_new.
Result<std::shared_ptr<Submenu>> make_submenu(std::shared_ptr<MainQueue> queue, std::string id,
                                              std::string text, bool enabled) {
  return call_on_main<std::shared_ptr<Submenu>>(*queue,
                                                [queue, id = std::move(id), text = std::move(text),
                                                 enabled]() -> Result<std::shared_ptr<Submenu>> {
                                                  return std::make_shared<SubmenuImpl>(
                                                      queue, id, text, enabled);
                                                });
}

Result<std::shared_ptr<Menu>> make_menu(std::shared_ptr<MainQueue> queue) {
  return call_on_main<std::shared_ptr<Menu>>(*queue, [queue]() -> Result<std::shared_ptr<Menu>> {
    return std::make_shared<MenuImpl>(queue);
  });
}

Result<std::shared_ptr<TrayIcon>> make_tray(std::shared_ptr<MainQueue> queue, TrayIconSpec spec,
                                            std::filesystem::path icon_dir) {
  // The tray is made and set up on the main thread. If create fails, the shared_ptr is dropped
  // there, and the destructor unrefs any indicator already made.
  return call_on_main<std::shared_ptr<TrayIcon>>(
      *queue,
      [queue, spec = std::move(spec),
       icon_dir = std::move(icon_dir)]() -> Result<std::shared_ptr<TrayIcon>> {
        auto tray = std::make_shared<TrayImpl>(queue, spec.id, icon_dir);
        if (auto r = tray->create(spec); !r) return std::unexpected(r.error());
        return tray;
      });
}

// Only an item that is already in a menu counts, and only its first widget is used. An insensitive
// widget returns false, as a click on it would do nothing. Otherwise gtk_menu_item_activate emits
// activate, and on_activate runs as it would for a user's click.
bool activate_for_testing(const std::shared_ptr<MenuEntry>& entry) {
  auto* item = dynamic_cast<ItemImpl*>(entry.get());
  if (item == nullptr || item->first_widget() == nullptr) return false;
  if (gtk_widget_get_sensitive(item->first_widget()) == FALSE) return false;
  gtk_menu_item_activate(g_cast<GtkMenuItem>(item->first_widget()));
  return true;
}

}  // namespace quorvelin::framework::gtk
