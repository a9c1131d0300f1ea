#pragma once
// Work handed from any thread to the main thread's event loop, and a small
// pool of worker threads for blocking work.

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "framework/error.hpp"

namespace quorvelin::framework {

class MainQueue : public std::enable_shared_from_this<MainQueue> {
 public:
  MainQueue() : main_thread_(std::this_thread::get_id()) {}

  [[nodiscard]] bool is_main_thread() const noexcept {
    return std::this_thread::get_id() == main_thread_;
  }
  // Queues a task for the main loop; false once the queue is closed. A task
  // that never runs is destroyed, which is how waiting callers learn of it.
  bool post(std::function<void()> task);
  // Stops accepting work and drops what is queued.
  void close();
  [[nodiscard]] bool closed() const;

 private:
  static int dispatch(void* data);
  void run_pending();

  std::thread::id main_thread_;
  mutable std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  bool closed_ = false;
  bool scheduled_ = false;
};

// Runs `body` on the main thread and waits for its result; runs it at once
// when called there. Fails with EventLoopGone when the loop takes no work.
template <typename T>
Result<T> call_on_main(MainQueue& queue, std::function<Result<T>()> body) {
  if (queue.is_main_thread()) return body();
  struct Call {
    std::promise<Result<T>> promise;
    bool done = false;
    ~Call() {
      if (!done) promise.set_value(fail(FrameworkError::Kind::EventLoopGone));
    }
  };
  auto call = std::make_shared<Call>();
  auto future = call->promise.get_future();
  const bool posted = queue.post([call, body = std::move(body)]() mutable {
    call->done = true;
    try {
      call->promise.set_value(body());
    } catch (const std::exception& e) {
      call->promise.set_value(fail(FrameworkError::Kind::Io, e.what()));
    }
  });
  call.reset();
  if (!posted) return fail(FrameworkError::Kind::EventLoopGone);
  return future.get();
}

// Worker threads for blocking work. Threads are added while every worker is
// busy, up to a limit; they live as long as the process.
class BlockingPool {
 public:
  explicit BlockingPool(std::size_t max_threads = 16);
  void spawn(std::function<void()> task);

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::function<void()>> tasks;
    std::size_t threads = 0;
    std::size_t idle = 0;
  };
  static void worker(std::shared_ptr<Shared> shared);

  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  std::size_t max_threads_;
};

}  // namespace quorvelin::framework
