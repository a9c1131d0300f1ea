/*
 * Carries one command from the page, with its arguments and window, and a completion that must run
 * exactly once. resolve and reject both go through answer, which takes the completion out before
 * calling it, so any later answer does nothing. The destructor and move assignment answer with an
 * error when an unanswered invocation is dropped or overwritten. run_blocking hands an invocation
 * to a worker task and answers with the body's result or an error text.
 */
#include "framework/app.hpp"

#include <exception>

#include <fmt/format.h>

namespace quorvelin::framework {

Invocation::Invocation(std::string command, nlohmann::ordered_json args, std::string window,
                       Completion complete)
    : command_(std::move(command)),
      args_(std::move(args)),
      window_(std::move(window)),
      complete_(std::move(complete)) {}

// Exchanging leaves the source without a completion, so its destructor sends no second reply.
Invocation::Invocation(Invocation&& other) noexcept
    : command_(std::move(other.command_)),
      args_(std::move(other.args_)),
      window_(std::move(other.window_)),
      complete_(std::exchange(other.complete_, nullptr)) {}

Invocation& Invocation::operator=(Invocation&& other) noexcept {
  if (this != &other) {
    if (complete_)
      answer(std::unexpected(fmt::format("command {} was replaced before it answered", command_)));
    command_ = std::move(other.command_);
    args_ = std::move(other.args_);
    window_ = std::move(other.window_);
    complete_ = std::exchange(other.complete_, nullptr);
  }
  return *this;
}

Invocation::~Invocation() {
  if (complete_) {
    answer(std::unexpected(fmt::format("command {} ended without a reply", command_)));
  }
}

void Invocation::resolve(nlohmann::ordered_json value) { answer(std::move(value)); }

void Invocation::reject(std::string message) { answer(std::unexpected(std::move(message))); }

void Invocation::answer(CommandResult result) {
  // Taking the completion out before calling it makes a second answer return here, whether it
  // comes from the destructor or from inside the callback.
  auto complete = std::exchange(complete_, nullptr);
  if (!complete) return;  // answered already
  // Swallowing is needed because answer also runs from the noexcept destructor and move
  // assignment, where an escaping exception would end the program.
  try {
    complete(std::move(result));
  } catch (...) {
    // The page may be gone; there is nobody left to tell.
  }
}

const nlohmann::ordered_json* Invocation::find_arg(std::string_view key) const {
  if (!args_.is_object()) return nullptr;
  auto found = args_.find(key);
  return found == args_.end() ? nullptr : &*found;
}

std::string Invocation::missing_arg_message(std::string_view key) const {
  return fmt::format("invalid args `{}` for command `{}`: missing required key {}", key, command_,
                     key);
}

std::string Invocation::invalid_arg_message(std::string_view key, std::string_view why) const {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, why);
}

void run_blocking(AppHandle& app, Invocation invocation, std::function<CommandResult()> body) {
  // A shared_ptr is needed because Invocation, with its own move constructor, cannot be copied,
  // while std::function requires a copyable callable.
  auto shared = std::make_shared<Invocation>(std::move(invocation));
  app.spawn_blocking([shared, body = std::move(body)]() mutable {
    CommandResult result;
    try {
      result = body();
    } catch (const std::exception& e) {
      result = std::unexpected(fmt::format("command {} failed: its task ended abnormally: {}",
                                           shared->command(), e.what()));
    } catch (...) {
      result = std::unexpected(
          fmt::format("command {} failed: its task ended abnormally", shared->command()));
    }
    shared->answer(std::move(result));
  });
}

}  // namespace quorvelin::framework
