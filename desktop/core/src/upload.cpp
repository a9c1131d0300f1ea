#include "quorvelin/upload.hpp"

#include <algorithm>
#include <iterator>
#include <limits>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "quorvelin/span.hpp"
#include "quorvelin/url.hpp"

namespace quorvelin::upload {
namespace {

constexpr std::uint64_t base_delay_ms = 30'000;
constexpr std::uint32_t max_shift = 5;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept {
  std::uint64_t out = 0;
  if (__builtin_add_overflow(a, b, &out)) return std::numeric_limits<std::uint64_t>::max();
  return out;
}

std::uint32_t one_more_failure(std::uint32_t failures) noexcept {
  return failures == std::numeric_limits<std::uint32_t>::max() ? failures : failures + 1;
}

// Waits `delay` from now and reports the time left, which is shorter than
// the delay only where the instant saturated.
UploadOutcome wait(UploadSchedule& schedule, std::uint64_t now_ms, std::uint64_t delay) {
  schedule.next_attempt_ms = saturating_add(now_ms, delay);
  return UploadOutcome::retry_in(schedule.next_attempt_ms - now_ms);
}

UploadOutcome back_off(UploadSchedule& schedule, std::uint64_t now_ms) {
  schedule.failures = one_more_failure(schedule.failures);
  return wait(schedule, now_ms, backoff_delay_ms(schedule.failures));
}

// Parses a body as a JSON object; nothing for anything else.
std::optional<nlohmann::json> json_object(std::string_view body) {
  auto value = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  return value;
}

std::string request_body(const std::vector<StoredSpan>& batch) {
  auto spans = nlohmann::ordered_json::array();
  for (const auto& stored : batch) spans.push_back(span::to_json(stored.span));
  nlohmann::ordered_json body;
  body["spans"] = std::move(spans);
  return body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// A refusal that names a span by its start: that span is marked uploaded
// (in its version as it is now pending) so it never blocks the queue again.
StoreResult<void> skip_named_span(SpanStore& store, const std::string& start) {
  auto pending = store.pending_upload(batch_limit);
  if (!pending) return std::unexpected(pending.error());
  std::vector<StoredSpan> named;
  std::copy_if(pending->begin(), pending->end(), std::back_inserter(named),
               [&](const StoredSpan& stored) { return stored.span.start == start; });
  return store.mark_uploaded(named);
}

}  // namespace

std::uint64_t backoff_delay_ms(std::uint32_t failures) noexcept {
  return std::min(base_delay_ms << std::min(failures, max_shift), max_delay_ms);
}

std::optional<std::string> named_start(std::string_view body) {
  const auto object = json_object(body);
  if (!object) return std::nullopt;
  const auto member = object->find("start");
  if (member == object->end() || !member->is_string()) return std::nullopt;
  return member->get<std::string>();
}

std::optional<std::uint64_t> retry_after_ms(std::string_view body) {
  const auto object = json_object(body);
  if (!object) return std::nullopt;
  const auto member = object->find("retryAfter");
  // A non-negative integer reads as unsigned; negative and fractional numbers
  // (and integers too large for 64 bits, which read as floating point) do not.
  if (member == object->end() || !member->is_number_unsigned()) return std::nullopt;
  const auto seconds = member->get<std::uint64_t>();
  std::uint64_t ms = 0;
  if (__builtin_mul_overflow(seconds, std::uint64_t{1000}, &ms)) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return ms;
}

UploadResult upload_pending(Http& http, SpanStore& store, UploadSchedule& schedule,
                            std::string_view base_url, std::string_view access_token,
                            std::string_view device_name, std::uint64_t now_ms) {
  if (schedule.next_attempt_ms > now_ms) {
    const std::uint64_t remaining = schedule.next_attempt_ms - now_ms;
    // No wait this module sets is longer than the cap. A longer one means the
    // wall clock stepped back since it was set; waiting it out would stall
    // uploads for as long as the step, so it counts as due.
    if (remaining <= max_delay_ms) return UploadOutcome::retry_in(remaining);
  }

  auto batch = store.pending_upload(batch_limit);
  if (!batch) return std::unexpected(UploadError(batch.error()));
  if (batch->empty()) {
    schedule.next_attempt_ms = saturating_add(now_ms, interval_ms);
    return UploadOutcome::idle();
  }

  const std::string url = fmt::format("{}/api/activity", url::strip_trailing_slashes(base_url));
  std::vector<HttpHeader> headers{
      {"accept", "application/json"},
      {"authorization", fmt::format("Bearer {}", access_token)},
      {"content-type", "application/json"},
  };
  if (!device_name.empty()) headers.emplace_back("x-device-name", std::string(device_name));
  const std::string body = request_body(*batch);

  auto response = http.request("POST", url, headers, body);
  if (!response) return std::unexpected(UploadError(std::move(response.error())));

  const std::uint16_t status = response->status;
  if (status == 200 || status == 201) {
    // Rows whose end changed while the request was in flight stay pending.
    if (auto marked = store.mark_uploaded(*batch); !marked) {
      return std::unexpected(UploadError(marked.error()));
    }
    schedule.failures = 0;
    schedule.next_attempt_ms = saturating_add(now_ms, interval_ms);
    return UploadOutcome::uploaded(batch->size());
  }
  if (status == 401 || status == 403) {
    back_off(schedule, now_ms);
    return UploadOutcome::unauthorized();
  }
  if (status == 429) {
    schedule.failures = one_more_failure(schedule.failures);
    const std::uint64_t delay =
        retry_after_ms(response->body).value_or(backoff_delay_ms(schedule.failures));
    return wait(schedule, now_ms, std::min(delay, max_delay_ms));
  }
  if (status <= 499) {
    if (const auto start = named_start(response->body)) {
      if (auto skipped = skip_named_span(store, *start); !skipped) {
        return std::unexpected(UploadError(skipped.error()));
      }
    }
  }
  return back_off(schedule, now_ms);
}

}  // namespace quorvelin::upload
