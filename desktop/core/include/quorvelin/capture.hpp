#pragma once
// Turning foreground observations into spans.

#include <optional>
#include <string>

#include "quorvelin/span.hpp"

namespace quorvelin {

// One observation of the foreground.
struct Sample {
  std::string app;
  std::string title;  // empty when it cannot be read
  std::string start;  // time text of the observation
  bool idle = false;

  bool operator==(const Sample&) const = default;
};

// Keeps the sample that opened the current stretch and emits a span when the
// stretch ends or is flushed. Not thread-safe: the capture engine guards it.
class Coalescer {
 public:
  // Returns the span this sample closed, if it starts a new stretch.
  std::optional<Span> sample(Sample s);
  // Closes the open stretch at `at` when `at` is later than its start.
  std::optional<Span> boundary(const std::string& at);
  // The open stretch as a span ending at `at`; the stretch stays open.
  [[nodiscard]] std::optional<Span> flush(const std::string& at) const;

  [[nodiscard]] const std::optional<Sample>& open_sample() const noexcept { return open_sample_; }

 private:
  std::optional<Sample> open_sample_;
};

namespace capture {

Span span_from(const Sample& sample, const std::string& end);

}  // namespace capture
}  // namespace quorvelin
