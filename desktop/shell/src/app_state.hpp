#pragma once
// The one record the shell shares between its threads. Setup builds it once
// and registers it with the application; commands, callbacks and threads look
// it up there.
//
// Lock discipline: each lock guards one field and is held only while that
// field is read or written, never across a network request (the upload
// schedule is the one exception: it is held for a whole upload attempt).
// Where two are held at once the order is tray_menu, then pairing, then
// permissions. The self-guarding objects (token store, span store, capture
// engine) lock innermost and never call back into this record.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "framework/app.hpp"
#include "quorvelin/auth.hpp"
#include "quorvelin/capture_engine.hpp"
#include "quorvelin/http.hpp"
#include "quorvelin/locked.hpp"
#include "quorvelin/permissions.hpp"
#include "quorvelin/store.hpp"
#include "quorvelin/timer.hpp"
#include "quorvelin/tokens.hpp"
#include "quorvelin/upload.hpp"

namespace quorvelin {

// The server's running timer entry as the shell last saw it.
struct RunningTimer {
  std::string entry_id;
  std::string start;  // time text
  std::optional<std::string> project_name;

  bool operator==(const RunningTimer&) const = default;
};

// The tray items whose state the shell changes: three plain items, then the
// two check items.
struct TrayMenu {
  std::shared_ptr<framework::MenuItem> start;
  std::shared_ptr<framework::MenuItem> stop;
  std::shared_ptr<framework::MenuItem> continue_;
  std::shared_ptr<framework::CheckMenuItem> pause;
  std::shared_ptr<framework::CheckMenuItem> private_;
};

struct AppState {
  AppState(Pairing pairing_value, std::shared_ptr<TokenStore> tokens,
           std::shared_ptr<SpanStore> spans, std::shared_ptr<Http> transport,
           std::shared_ptr<CaptureEngine> engine, std::shared_ptr<Clock> wall_clock,
           std::optional<TrayMenu> tray)
      : pairing(std::move(pairing_value)),
        token_store(std::move(tokens)),
        span_store(std::move(spans)),
        http(std::move(transport)),
        tray_menu(std::move(tray)),
        capture(std::move(engine)),
        clock(std::move(wall_clock)) {}

  PairingLock pairing;
  std::shared_ptr<TokenStore> token_store;
  std::shared_ptr<SpanStore> span_store;
  std::shared_ptr<Http> http;
  Locked<std::optional<RunningTimer>> running_timer;
  Locked<std::map<std::string, std::string>> project_names;
  Locked<std::optional<TrayMenu>> tray_menu;
  Locked<UploadSchedule> upload_schedule;
  Locked<Permissions> permissions;
  std::shared_ptr<CaptureEngine> capture;
  Locked<std::optional<std::string>> last_idle_prompt;
  Locked<bool> nudge_shown{false};

  // Beside the pairing for the life of the process: one token refresh at a
  // time, and the wall clock the access-token rules read.
  RefreshGate refreshes;
  std::shared_ptr<Clock> clock;
};

// The wall clock in Unix milliseconds; 0 before the epoch.
std::uint64_t unix_ms();

}  // namespace quorvelin
