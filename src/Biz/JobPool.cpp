#include "Biz/JobPool.h"

#include <utility>

namespace Tavrel {
namespace Threading {

JobPool::JobPool(int threads) {
  threads_.reserve(static_cast<size_t>(threads > 0 ? threads : 0));
  for (int i = 0; i < threads; ++i) {
    if (!startThread()) break;
  }
}

bool JobPool::startThread() {
  // Room first: a thread started and then dropped unjoined would wait for
  // tasks for ever.
  threads_.reserve(threads_.size() + 1);
  auto thread = std::make_unique<JoinableThread>();
  if (!thread->start([this] { run(); })) return false;
  threads_.push_back(std::move(thread));
  return true;
}

JobPool::~JobPool() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    closing_ = true;
  }
  posted_.notify_all();
  for (const auto& thread : threads_) thread->join();
}

bool JobPool::post(std::function<void()> task) {
  if (threads_.empty()) return false;
  {
    std::lock_guard<std::mutex> guard(lock_);
    tasks_.push_back(std::move(task));
  }
  posted_.notify_one();
  return true;
}

int JobPool::runOnEach(int threads, const std::function<void()>& slot) {
  JobPool pool(0);
  while (pool.threads() < threads && pool.startThread()) pool.post(slot);
  // The destructor waits until every slot has run.
  return pool.threads();
}

void JobPool::run() {
  std::unique_lock<std::mutex> guard(lock_);
  for (;;) {
    posted_.wait(guard, [this] { return closing_ || !tasks_.empty(); });
    if (tasks_.empty()) return;
    std::function<void()> task = std::move(tasks_.front());
    tasks_.pop_front();
    guard.unlock();
    task();
    // What the task holds goes before the thread waits again.
    task = nullptr;
    guard.lock();
  }
}

}  // namespace Threading
}  // namespace Tavrel
