/*
 * MainQueue collects tasks from any thread and runs them in batches from a GLib idle source on the
 * main loop. BlockingPool runs tasks on detached worker threads that it starts on demand and that
 * share one queue.
 */
#include "framework/main_queue.hpp"

#include <glib.h>

#include <cstdio>

namespace quorvelin::framework {

bool MainQueue::post(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  tasks_.push_back(std::move(task));
  // One idle source serves a whole batch; scheduled_ stays set until that batch is taken, so
  // further posts only queue.
  if (!scheduled_) {
    scheduled_ = true;
    // The heap weak_ptr lets the idle callback outlive the queue, and the destroy notify frees it.
    // It can lock only if the queue is owned by a shared_ptr.
    auto* self = new std::weak_ptr<MainQueue>(weak_from_this());
    g_idle_add_full(G_PRIORITY_DEFAULT, reinterpret_cast<GSourceFunc>(&MainQueue::dispatch), self,
                    [](gpointer data) { delete static_cast<std::weak_ptr<MainQueue>*>(data); });
  }
  return true;
}

int MainQueue::dispatch(void* data) {
  if (auto self = static_cast<std::weak_ptr<MainQueue>*>(data)->lock()) self->run_pending();
  return G_SOURCE_REMOVE;
}

void MainQueue::run_pending() {
  std::deque<std::function<void()>> tasks;
  {
    std::lock_guard lock(mutex_);
    // Cleared before the swap, so a task posted while this batch runs schedules a new idle source;
    // tasks run outside the lock and may post.
    scheduled_ = false;
    if (closed_) return;
    tasks.swap(tasks_);
  }
  for (auto& task : tasks) {
    try {
      task();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "quorvelin: a task on the main thread failed: %s\n", e.what());
    }
  }
}

void MainQueue::close() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(tasks_);
  }
  // `dropped` is destroyed here, outside the lock: waiting callers wake up.
}

bool MainQueue::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

BlockingPool::BlockingPool(std::size_t max_threads) : max_threads_(max_threads) {}

void BlockingPool::spawn(std::function<void()> task) {
  bool grow = false;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->tasks.push_back(std::move(task));
    // A thread is added when queued tasks outnumber idle workers, up to the limit. A new thread
    // counts as idle only once it waits, so a quick burst may start several threads; the count
    // never falls because workers never exit.
    if (shared_->idle < shared_->tasks.size() && shared_->threads < max_threads_) {
      ++shared_->threads;
      grow = true;
    }
  }
  if (grow) std::thread(&BlockingPool::worker, shared_).detach();
  shared_->ready.notify_one();
}

void BlockingPool::worker(std::shared_ptr<Shared> shared) {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(shared->mutex);
      ++shared->idle;
      shared->ready.wait(lock, [&] { return !shared->tasks.empty(); });
      --shared->idle;
      task = std::move(shared->tasks.front());
      shared->tasks.pop_front();
    }
    try {
      task();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "quorvelin: a background task failed: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "quorvelin: a background task failed\n");
    }
  }
}

}  // namespace quorvelin::framework
