#include "quorvelin/capture.hpp"

#include <utility>

#include "quorvelin/timer.hpp"

namespace quorvelin {
namespace {

bool continues(const Sample& open, const Sample& next) noexcept {
  return open.app == next.app && open.title == next.title && open.idle == next.idle;
}

}  // namespace

std::optional<Span> Coalescer::sample(Sample s) {
  if (!open_sample_) {
    open_sample_ = std::move(s);
    return std::nullopt;
  }
  if (continues(*open_sample_, s)) return std::nullopt;
  // The closed span ends where the new sample starts, whatever their order:
  // the store refuses a span that does not move forward.
  Span closed = capture::span_from(*open_sample_, s.start);
  open_sample_ = std::move(s);
  return closed;
}

std::optional<Span> Coalescer::boundary(const std::string& at) {
  if (!open_sample_ || !timer::is_later(at, open_sample_->start)) return std::nullopt;
  Span closed = capture::span_from(*open_sample_, at);
  open_sample_.reset();
  return closed;
}

std::optional<Span> Coalescer::flush(const std::string& at) const {
  if (!open_sample_ || !timer::is_later(at, open_sample_->start)) return std::nullopt;
  return capture::span_from(*open_sample_, at);
}

namespace capture {

Span span_from(const Sample& sample, const std::string& end) {
  return Span{sample.app, sample.title, sample.start, end, sample.idle};
}

}  // namespace capture
}  // namespace quorvelin
