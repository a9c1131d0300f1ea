#pragma once
// The one road by which a span reaches the span store: the privacy filter,
// built from the settings as they are now, then the store.

#include <expected>
#include <string>

#include "app_state.hpp"
#include "framework/app.hpp"
#include "quorvelin/span.hpp"

namespace quorvelin {

// Filters and stores `span`. True when it was stored (possibly with its title
// blanked or cleaned), false when the filter dropped it; the error is the
// poisoned-lock text or the store's message.
std::expected<bool, std::string> accept_and_store_span(AppState& state, Span span);

// The capture engine's road: stores the span when the application state is
// registered and drops every outcome, errors included.
void store_captured_span(framework::AppHandle& app, Span span);

}  // namespace quorvelin
