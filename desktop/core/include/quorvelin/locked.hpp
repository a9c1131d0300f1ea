#pragma once
// A value behind its own mutex, whose lock is poisoned for good when a task
// fails (an exception escapes) while holding it. Later lockers then get the
// poisoned error instead of a value that may be half-changed.

#include <exception>
#include <expected>
#include <mutex>
#include <string>
#include <utility>

namespace quorvelin {

class PoisonedLock {
 public:
  [[nodiscard]] static std::string message() { return "poisoned lock: another task failed inside"; }
  bool operator==(const PoisonedLock&) const = default;
};

template <typename T>
class Locked {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          lock_(std::move(other.lock_)),
          exceptions_(other.exceptions_) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      // Unwinding through a held lock marks the value as untrustworthy.
      if (owner_ != nullptr && std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
    }

    T& operator*() const noexcept { return owner_->value_; }
    T* operator->() const noexcept { return &owner_->value_; }

   private:
    friend class Locked;
    explicit Guard(Locked& owner)
        : owner_(&owner), lock_(owner.mutex_), exceptions_(std::uncaught_exceptions()) {}
    Locked* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  Locked() = default;
  explicit Locked(T value) : value_(std::move(value)) {}
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

  // Takes the lock; a poisoned lock gives the error (and is not held).
  std::expected<Guard, PoisonedLock> lock() {
    Guard guard{*this};
    if (poisoned_) return std::unexpected(PoisonedLock{});
    return guard;
  }

  // For tests and for the rare path that must mark a failure by hand.
  void poison() {
    std::lock_guard hold{mutex_};
    poisoned_ = true;
  }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;  // guarded by mutex_
  T value_;
};

}  // namespace quorvelin
