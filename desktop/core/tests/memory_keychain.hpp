/*
 * Provides an in-memory Keychain for tests. Items sit in a map keyed by service and account, and
 * entry() hands out Entry objects that read and write that map through a reference to their owner.
 * Before each operation, take_failure counts the call and returns any failure switched on for that
 * operation and account, which the call then returns unchanged. A single mutex guards the items,
 * failures, counts and the pending throw, so entries may be used from several threads.
 */
#pragma once
// A keychain held in memory, with failures that a test can switch on per
// account and per operation.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "quorvelin/keychain.hpp"

namespace quorvelin::testing {

class MemoryKeychain final : public Keychain {
 public:
  enum class Op { Entry, Read, Write, Delete };

  KeychainResult<std::unique_ptr<KeychainEntry>> entry(std::string_view service,
                                                       std::string_view account) override {
    // Even entry creation is counted and can fail. The Entry keeps a reference to this keychain,
    // so the keychain must outlive it.
    if (auto failure = take_failure(Op::Entry, account)) return std::unexpected(*failure);
    return std::make_unique<Entry>(*this, std::string(service), std::string(account));
  }

  // Every later call of `op` on `account` fails with `error`.
  void fail(Op op, std::string_view account, KeychainError error) {
    const std::lock_guard lock(mutex_);
    // A later fail for the same operation and account replaces the earlier error. Failures match
    // on the account alone, whatever the service.
    failures_.insert_or_assign({op, std::string(account)}, std::move(error));
  }
  void heal() {
    const std::lock_guard lock(mutex_);
    // Clears only the switched-on failures; call counts and a pending throw stay as they are.
    failures_.clear();
  }
  // The next read of `account` throws, as a backend bug would.
  void throw_on_next_read(std::string_view account) {
    const std::lock_guard lock(mutex_);
    throw_on_read_ = std::string(account);
  }

  void put(std::string_view service, std::string_view account, std::string password) {
    const std::lock_guard lock(mutex_);
    items_.insert_or_assign({std::string(service), std::string(account)}, std::move(password));
  }
  std::optional<std::string> get(std::string_view service, std::string_view account) const {
    const std::lock_guard lock(mutex_);
    auto it = items_.find({std::string(service), std::string(account)});
    if (it == items_.end()) return std::nullopt;
    return it->second;
  }
  void remove(std::string_view service, std::string_view account) {
    const std::lock_guard lock(mutex_);
    items_.erase({std::string(service), std::string(account)});
  }
  // Counts every call of op on account, including calls that failed; returns 0 if there was none.
  int count(Op op, std::string_view account) const {
    const std::lock_guard lock(mutex_);
    auto it = counts_.find({op, std::string(account)});
    return it == counts_.end() ? 0 : it->second;
  }

 private:
  using Address = std::pair<std::string, std::string>;

  class Entry final : public KeychainEntry {
   public:
    Entry(MemoryKeychain& owner, std::string service, std::string account)
        : owner_(owner), address_(std::move(service), std::move(account)) {}

    KeychainResult<std::string> get_password() override {
      // The failure is taken before locking here, because take_failure locks the same
      // non-recursive mutex itself.
      if (auto failure = owner_.take_failure(Op::Read, address_.second))
        return std::unexpected(*failure);
      const std::lock_guard lock(owner_.mutex_);
      // The throw happens once: it is reset before throwing, and the lock_guard releases the mutex
      // during unwinding. A switched-on read failure is returned first and leaves the pending
      // throw in place.
      if (owner_.throw_on_read_ == address_.second) {
        owner_.throw_on_read_.reset();
        throw std::runtime_error("keychain backend crashed");
      }
      auto it = owner_.items_.find(address_);
      if (it == owner_.items_.end()) return std::unexpected(KeychainError::no_entry());
      return it->second;
    }
    KeychainResult<void> set_password(std::string_view password) override {
      if (auto failure = owner_.take_failure(Op::Write, address_.second))
        return std::unexpected(*failure);
      const std::lock_guard lock(owner_.mutex_);
      owner_.items_.insert_or_assign(address_, std::string(password));
      return {};
    }
    KeychainResult<void> delete_password() override {
      if (auto failure = owner_.take_failure(Op::Delete, address_.second))
        return std::unexpected(*failure);
      const std::lock_guard lock(owner_.mutex_);
      // erase returns 0 when no item was stored there, which is reported as no_entry.
      if (owner_.items_.erase(address_) == 0) return std::unexpected(KeychainError::no_entry());
      return {};
    }

   private:
    MemoryKeychain& owner_;
    Address address_;
  };

  // Counts the call and answers with its switched-on failure, if any.
  std::optional<KeychainError> take_failure(Op op, std::string_view account) {
    const std::lock_guard lock(mutex_);
    // operator[] starts a missing count at zero, so the first call stores 1.
    ++counts_[{op, std::string(account)}];
    auto it = failures_.find({op, std::string(account)});
    if (it == failures_.end()) return std::nullopt;
    return it->second;
  }

  mutable std::mutex mutex_;
  std::map<Address, std::string> items_;
  std::map<std::pair<Op, std::string>, KeychainError> failures_;
  std::map<std::pair<Op, std::string>, int> counts_;
  std::optional<std::string> throw_on_read_;
};

}  // namespace quorvelin::testing
