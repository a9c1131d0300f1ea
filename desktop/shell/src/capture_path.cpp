#include "capture_path.hpp"

#include <optional>
#include <utility>

#include "quorvelin/privacy.hpp"

namespace quorvelin {

std::expected<bool, std::string> accept_and_store_span(AppState& state, Span span) {
  // The filter is made anew for every span, so a change of the settings
  // applies to the very next one. Only the copy is made under the lock.
  auto privacy = state.pairing.with([](Pairing& pairing) { return pairing.settings().privacy(); });
  if (!privacy) return std::unexpected(privacy.error().message());

  std::optional<Span> accepted = privacy->accept(std::move(span));
  if (!accepted) return false;

  auto stored = state.span_store->put(*accepted);
  if (!stored) return std::unexpected(stored.error().message());
  return true;
}

void store_captured_span(framework::AppHandle& app, Span span) {
  auto state = app.try_state<AppState>();
  if (!state) return;
  (void)accept_and_store_span(*state, std::move(span));
}

}  // namespace quorvelin
