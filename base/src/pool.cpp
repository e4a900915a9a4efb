#include "tandrill/base/pool.hpp"

#include <algorithm>
#include <cassert>
#include <system_error>

namespace tandrill::base::pool {
namespace {

thread_local Pool* current_pool = nullptr;

void join_all(std::list<std::thread>& threads) {
  for (auto& t : threads) {
    if (t.joinable()) t.join();
  }
  threads.clear();
}

}  // namespace

Pool::Pool(Options options) : options_(std::move(options)) {
  options_.max_threads = std::max<std::size_t>({options_.max_threads, options_.min_threads, 1});
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < options_.min_threads; ++i) spawn_locked();
}

Pool::~Pool() { shutdown(); }

Pool* Pool::current() { return current_pool; }

std::size_t Pool::thread_count() const {
  std::lock_guard lock(mutex_);
  return workers_.size();
}

void Pool::spawn_locked() {
  auto self = workers_.emplace(workers_.end());
  try {
    // The new thread takes the mutex before it touches `self`, so the handle
    // is in place by then.
    *self = std::thread([this, self] { work(self); });
  } catch (...) {
    workers_.erase(self);
    throw;
  }
}

std::list<std::thread> Pool::take_finished_locked() {
  std::list<std::thread> done;
  done.splice(done.end(), finished_);
  return done;
}

void Pool::post(detail::Job job) {
  std::list<std::thread> done;
  {
    std::unique_lock lock(mutex_);
    if (!stopping_) {
      queue_.push_back(std::move(job));
      // Queued jobs beyond the idle threads that will take them need a thread.
      if (queue_.size() > idle_ && workers_.size() < options_.max_threads) {
        try {
          spawn_locked();
        } catch (const std::system_error& e) {
          // With no thread at all the job would wait forever; otherwise a
          // busy thread picks it up later.
          if (workers_.empty()) {
            job = std::move(queue_.back());
            queue_.pop_back();
            lock.unlock();
            job.fail(Failure{std::string("could not start a worker thread: ") + e.what()});
            return;
          }
        }
      }
      done = take_finished_locked();
      lock.unlock();
      wake_.notify_one();
      join_all(done);
      return;
    }
  }
  job.fail(Failure{std::string(kCancelled)});
}

void Pool::work(std::list<std::thread>::iterator self) {
  current_pool = this;
  std::unique_lock lock(mutex_);
  for (;;) {
    if (!queue_.empty()) {
      detail::Job job = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      try {
        job.run();
      } catch (...) {
        // Only a failure to hand a result on (out of memory) gets here; the
        // job's own exceptions are already its Failure. Keep the thread.
      }
      job = {};  // drop captured state before taking the lock again
      lock.lock();
      continue;
    }
    if (stopping_) return;
    ++idle_;
    const auto has_work = [&] { return stopping_ || !queue_.empty(); };
    bool woke = true;
    if (options_.idle_timeout.count() > 0 && workers_.size() > options_.min_threads) {
      woke = wake_.wait_for(lock, options_.idle_timeout, has_work);
    } else {
      wake_.wait(lock, has_work);
    }
    --idle_;
    if (!woke && workers_.size() > options_.min_threads) {
      finished_.splice(finished_.end(), workers_, self);
      return;
    }
  }
}

void Pool::shutdown() {
  assert(current_pool != this && "a pool cannot shut itself down from its own job");
  std::list<detail::Job> cancelled;
  std::list<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    cancelled.swap(queue_);
  }
  wake_.notify_all();
  for (auto& job : cancelled) job.fail(Failure{std::string(kCancelled)});
  cancelled.clear();
  {
    // Running jobs may still post continuations here; those are cancelled
    // by post() now that stopping_ is set.
    std::lock_guard lock(mutex_);
    threads.splice(threads.end(), workers_);
    threads.splice(threads.end(), finished_);
  }
  join_all(threads);
  std::lock_guard lock(mutex_);
  join_all(finished_);
}

TaskPool::TaskPool()
    : TaskPool(std::max<std::size_t>(2, std::thread::hardware_concurrency())) {}

TaskPool::TaskPool(std::size_t threads, std::string name)
    : Pool(Options{std::move(name), threads, threads, std::chrono::milliseconds{0}}) {}

BlockingPool::BlockingPool(std::chrono::milliseconds idle_timeout, std::size_t max_threads,
                           std::string name)
    : Pool(Options{std::move(name), 0, max_threads, idle_timeout}) {}

namespace {

TaskPool* task_instance = nullptr;
BlockingPool* blocking_instance = nullptr;
std::once_flag task_once;
std::once_flag blocking_once;

}  // namespace

TaskPool& task_pool() {
  std::call_once(task_once, [] { task_instance = new TaskPool(); });
  return *task_instance;
}

BlockingPool& blocking_pool() {
  std::call_once(blocking_once, [] { blocking_instance = new BlockingPool(); });
  return *blocking_instance;
}

void shutdown_pools() {
  // Task jobs wait on blocking ones, so the blocking pool goes last: its
  // jobs that task jobs are waiting for still run.
  task_pool().shutdown();
  blocking_pool().shutdown();
}

}  // namespace tandrill::base::pool
