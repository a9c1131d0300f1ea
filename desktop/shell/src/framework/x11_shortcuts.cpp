// Global shortcuts through X11 key grabs on the root window.

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <mutex>

#include "framework/gtk_internal.hpp"

namespace quorvelin::framework::gtk {
namespace {

// Lock keys that must not stop a shortcut: Caps Lock and Num Lock (Mod2).
constexpr unsigned ignored_locks[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};
constexpr unsigned relevant_mask = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

unsigned x11_modifiers(std::uint8_t modifiers) {
  unsigned mask = 0;
  if ((modifiers & ModControl) != 0) mask |= ControlMask;
  if ((modifiers & ModShift) != 0) mask |= ShiftMask;
  if ((modifiers & ModAlt) != 0) mask |= Mod1Mask;
  if ((modifiers & ModSuper) != 0) mask |= Mod4Mask;
  return mask;
}

class X11Shortcuts final : public GlobalShortcuts {
 public:
  X11Shortcuts(std::shared_ptr<MainQueue> queue,
               std::function<void(const Shortcut&, ShortcutState)> on_event)
      : queue_(std::move(queue)), on_event_(std::move(on_event)) {}

  ~X11Shortcuts() override {
    if (queue_->is_main_thread()) {
      ungrab_all();
      if (root_ != nullptr) gdk_window_remove_filter(root_, &X11Shortcuts::filter, this);
    }
  }

  Result<void> register_shortcut(const Shortcut& shortcut) override {
    return call_on_main<void>(*queue_, [this, shortcut]() -> Result<void> {
      if (auto r = ensure_display(); !r) return r;
      {
        std::lock_guard lock(mutex_);
        if (find(shortcut) != grabs_.end()) {
          return fail(FrameworkError::Kind::ShortcutTaken, shortcut.to_string());
        }
      }
      const KeySym keysym = XStringToKeysym(shortcut.key.c_str());
      const KeyCode keycode = keysym == NoSymbol ? 0 : XKeysymToKeycode(display_, keysym);
      if (keycode == 0) {
        return fail(FrameworkError::Kind::InvalidAccelerator,
                    "\"" + shortcut.to_string() + "\": the keyboard has no such key");
      }
      const unsigned modifiers = x11_modifiers(shortcut.modifiers);
      GdkDisplay* gdk_display = gdk_display_get_default();
      gdk_x11_display_error_trap_push(gdk_display);
      for (unsigned locks : ignored_locks) {
        XGrabKey(display_, keycode, modifiers | locks, root_xid_, False, GrabModeAsync,
                 GrabModeAsync);
      }
      XSync(display_, False);
      if (gdk_x11_display_error_trap_pop(gdk_display) != 0) {
        // Another client holds the key: undo whatever part of the grab succeeded.
        gdk_x11_display_error_trap_push(gdk_display);
        for (unsigned locks : ignored_locks) {
          XUngrabKey(display_, keycode, modifiers | locks, root_xid_);
        }
        XSync(display_, False);
        gdk_x11_display_error_trap_pop_ignored(gdk_display);
        return fail(FrameworkError::Kind::ShortcutRefused, shortcut.to_string());
      }
      std::lock_guard lock(mutex_);
      grabs_.push_back(Grab{shortcut, keycode, modifiers, false});
      return {};
    });
  }

  Result<void> unregister_shortcut(const Shortcut& shortcut) override {
    return call_on_main<void>(*queue_, [this, shortcut]() -> Result<void> {
      Grab grab;
      {
        std::lock_guard lock(mutex_);
        auto found = find(shortcut);
        if (found == grabs_.end()) {
          return fail(FrameworkError::Kind::ShortcutUnknown, shortcut.to_string());
        }
        grab = *found;
        grabs_.erase(found);
      }
      ungrab(grab);
      return {};
    });
  }

  void unregister_all() override {
    (void)call_on_main<void>(*queue_, [this]() -> Result<void> {
      ungrab_all();
      return {};
    });
  }

  bool is_registered(const Shortcut& shortcut) const override {
    std::lock_guard lock(mutex_);
    return std::any_of(grabs_.begin(), grabs_.end(),
                       [&](const Grab& g) { return g.shortcut == shortcut; });
  }

 private:
  struct Grab {
    Shortcut shortcut;
    KeyCode keycode = 0;
    unsigned modifiers = 0;
    bool down = false;  // held: repeats of the press are not reported again
  };

  std::vector<Grab>::iterator find(const Shortcut& shortcut) {
    return std::find_if(grabs_.begin(), grabs_.end(),
                        [&](const Grab& g) { return g.shortcut == shortcut; });
  }

  Result<void> ensure_display() {
    if (display_ != nullptr) return {};
    GdkDisplay* gdk_display = gdk_display_get_default();
    if (!is_instance_of(gdk_display, gdk_x11_display_get_type())) {
      return fail(FrameworkError::Kind::NoDisplay);
    }
    display_ = gdk_x11_display_get_xdisplay(gdk_display);
    root_ = gdk_get_default_root_window();
    root_xid_ = gdk_x11_window_get_xid(root_);
    // Without this, a held key reads as release-press pairs.
    XkbSetDetectableAutoRepeat(display_, True, nullptr);
    gdk_window_add_filter(root_, &X11Shortcuts::filter, this);
    return {};
  }

  void ungrab(const Grab& grab) {
    if (display_ == nullptr) return;
    GdkDisplay* gdk_display = gdk_display_get_default();
    gdk_x11_display_error_trap_push(gdk_display);
    for (unsigned locks : ignored_locks) {
      XUngrabKey(display_, grab.keycode, grab.modifiers | locks, root_xid_);
    }
    XSync(display_, False);
    gdk_x11_display_error_trap_pop_ignored(gdk_display);
  }

  void ungrab_all() {
    std::vector<Grab> grabs;
    {
      std::lock_guard lock(mutex_);
      grabs.swap(grabs_);
    }
    for (const auto& grab : grabs) ungrab(grab);
  }

  static GdkFilterReturn filter(GdkXEvent* native, GdkEvent*, gpointer data) {
    auto* self = static_cast<X11Shortcuts*>(data);
    const auto* event = static_cast<const XEvent*>(static_cast<void*>(native));
    if (event->type != KeyPress && event->type != KeyRelease) return GDK_FILTER_CONTINUE;
    const XKeyEvent& key = event->xkey;
    const unsigned state = key.state & relevant_mask;
    std::optional<Shortcut> hit;
    ShortcutState what = ShortcutState::Pressed;
    {
      std::lock_guard lock(self->mutex_);
      for (auto& grab : self->grabs_) {
        if (grab.keycode != key.keycode || grab.modifiers != state) continue;
        if (event->type == KeyPress) {
          if (grab.down) return GDK_FILTER_REMOVE;
          grab.down = true;
        } else {
          grab.down = false;
          what = ShortcutState::Released;
        }
        hit = grab.shortcut;
        break;
      }
      // A release after a modifier was let go no longer matches the mask.
      if (!hit && event->type == KeyRelease) {
        for (auto& grab : self->grabs_) {
          if (grab.keycode == key.keycode && grab.down) {
            grab.down = false;
            hit = grab.shortcut;
            what = ShortcutState::Released;
            break;
          }
        }
      }
    }
    if (!hit) return GDK_FILTER_CONTINUE;
    if (self->on_event_) self->on_event_(*hit, what);
    return GDK_FILTER_REMOVE;
  }

  std::shared_ptr<MainQueue> queue_;
  std::function<void(const Shortcut&, ShortcutState)> on_event_;
  Display* display_ = nullptr;  // GDK's connection, which GDK owns and closes
  GdkWindow* root_ = nullptr;
  ::Window root_xid_ = 0;
  mutable std::mutex mutex_;
  std::vector<Grab> grabs_;
};

}  // namespace

std::unique_ptr<GlobalShortcuts> make_x11_shortcuts(
    std::shared_ptr<MainQueue> queue,
    std::function<void(const Shortcut&, ShortcutState)> on_event) {
  return std::make_unique<X11Shortcuts>(std::move(queue), std::move(on_event));
}

}  // namespace quorvelin::framework::gtk
