#pragma once

// The two worker pools. Command tasks run on the fixed task pool (one thread
// per core); anything that waits on the outside world (store, secret store,
// HTTP, portals) runs on the growable blocking pool, so a long wait never
// starves commands. A command that needs a blocking result chains on it with
// then() instead of holding a task thread while it waits.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <expected>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>

namespace tandrill::base::pool {

inline constexpr std::string_view kCancelled = "cancelled";
inline constexpr std::string_view kUnknownException = "unknown exception";

// Why a job gave no result: the what() of an exception that escaped it,
// kUnknownException for anything else thrown, or kCancelled when its pool was
// shut down before the job started.
struct Failure {
  std::string message;
  bool operator==(const Failure&) const = default;
};

class Pool;

namespace detail {

// Runs f(args...), turning an escaping exception into a Failure.
template <class F, class... Args>
auto invoke_catching(F& f, Args&&... args)
    -> std::expected<std::invoke_result_t<F&, Args...>, Failure> {
  using R = std::invoke_result_t<F&, Args...>;
  try {
    if constexpr (std::is_void_v<R>) {
      std::invoke(f, std::forward<Args>(args)...);
      return {};
    } else {
      return std::invoke(f, std::forward<Args>(args)...);
    }
  } catch (const std::exception& e) {
    return std::unexpected(Failure{e.what()});
  } catch (...) {
    return std::unexpected(Failure{std::string(kUnknownException)});
  }
}

// What a job and its handle share: the result, or the one continuation that
// is to receive it.
template <class T>
class State {
 public:
  using Result = std::expected<T, Failure>;

  void complete(Result result) {
    std::unique_lock lock(mutex_);
    if (continuation_) {
      auto next = std::move(continuation_);
      lock.unlock();
      next(std::move(result));
      return;
    }
    result_.emplace(std::move(result));
    lock.unlock();
    done_.notify_all();
  }

  Result wait() {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return result_.has_value(); });
    return std::move(*result_);
  }

  bool ready() {
    std::lock_guard lock(mutex_);
    return result_.has_value();
  }

  // Runs `next` with the result: at once when it is already there, else on
  // the thread that completes the job.
  void on_complete(std::move_only_function<void(Result)> next) {
    std::unique_lock lock(mutex_);
    if (result_) {
      Result result = std::move(*result_);
      result_.reset();
      lock.unlock();
      next(std::move(result));
      return;
    }
    continuation_ = std::move(next);
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  std::optional<Result> result_;
  std::move_only_function<void(Result)> continuation_;
};

// A queued unit of work: `run` never throws; `fail` is called instead of
// `run` when the job cannot be started.
struct Job {
  std::move_only_function<void()> run;
  std::move_only_function<void(Failure)> fail;
};

}  // namespace detail

// The handle of a submitted job. Like a future, its result is taken once:
// wait() or then() consumes the handle (valid() is false afterwards).
// Dropping a handle does not cancel its job; the result is discarded.
template <class T>
class Task {
 public:
  using Result = std::expected<T, Failure>;

  Task() = default;

  bool valid() const { return state_ != nullptr; }
  // True once the result is there; wait() then returns without blocking.
  bool ready() const { return state_ && state_->ready(); }

  // Blocks until the job has finished or failed.
  Result wait() {
    if (!state_) return std::unexpected(Failure{"task has no result to wait for"});
    auto state = std::move(state_);
    return state->wait();
  }

  // Once the job has finished, runs `continuation(Result)` on `pool` and
  // gives the handle of that run. The pool must outlive the job.
  template <class F>
  auto then(Pool& pool, F&& continuation) -> Task<std::invoke_result_t<std::decay_t<F>&, Result>>;

 private:
  friend class Pool;
  template <class U>
  friend class Task;
  explicit Task(std::shared_ptr<detail::State<T>> state) : state_(std::move(state)) {}

  std::shared_ptr<detail::State<T>> state_;
};

// Threads taking jobs from one queue. The pool keeps at least `min_threads`
// threads, adds one (up to `max_threads`) when a job is queued and no thread
// is idle, and ends a thread beyond the minimum that has been idle for
// `idle_timeout`.
class Pool {
 public:
  struct Options {
    std::string name;
    std::size_t min_threads = 0;
    std::size_t max_threads = 1;
    // Zero keeps idle threads forever.
    std::chrono::milliseconds idle_timeout{0};
  };

  explicit Pool(Options options);
  // Shuts down: see shutdown().
  virtual ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Queues `job()`; its result or failure arrives through the handle. After
  // shutdown the handle holds a kCancelled failure at once.
  template <class F>
  auto submit(F&& job) -> Task<std::invoke_result_t<std::decay_t<F>&>> {
    using R = std::invoke_result_t<std::decay_t<F>&>;
    auto state = std::make_shared<detail::State<R>>();
    post(detail::Job{
        [state, fn = std::forward<F>(job)]() mutable { state->complete(detail::invoke_catching(fn)); },
        [state](Failure failure) { state->complete(std::unexpected(std::move(failure))); }});
    return Task<R>(std::move(state));
  }

  // Fails every queued job that has not started with kCancelled, waits for
  // the running ones to return, and refuses later submissions. Must not be
  // called from one of this pool's own jobs.
  void shutdown();

  const std::string& name() const { return options_.name; }
  // Threads alive now (busy or idle).
  std::size_t thread_count() const;
  // The pool whose job the calling thread is running, or nullptr.
  static Pool* current();

 private:
  template <class U>
  friend class Task;

  void post(detail::Job job);
  void spawn_locked();
  void work(std::list<std::thread>::iterator self);
  std::list<std::thread> take_finished_locked();

  Options options_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::list<detail::Job> queue_;
  std::list<std::thread> workers_;
  // Threads that ended on idle timeout, joined by the next caller that spawns
  // or shuts down (a thread cannot join itself).
  std::list<std::thread> finished_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

// One thread per core (at least 2), never shrinking.
class TaskPool : public Pool {
 public:
  TaskPool();
  explicit TaskPool(std::size_t threads, std::string name = "task");
};

// Grows with demand; idle threads end after `idle_timeout`.
class BlockingPool : public Pool {
 public:
  static constexpr std::chrono::milliseconds kDefaultIdleTimeout{10'000};
  // Bounds the thread count so a flood of jobs queues rather than
  // exhausting the process's threads.
  static constexpr std::size_t kDefaultMaxThreads = 512;

  explicit BlockingPool(std::chrono::milliseconds idle_timeout = kDefaultIdleTimeout,
                        std::size_t max_threads = kDefaultMaxThreads,
                        std::string name = "blocking");
};

// The process-wide pools, created on first use. They are never destroyed
// implicitly, so a job still running at exit cannot touch torn-down statics;
// call shutdown_pools() on the way out to cancel and join.
TaskPool& task_pool();
BlockingPool& blocking_pool();
void shutdown_pools();

template <class T>
template <class F>
auto Task<T>::then(Pool& pool, F&& continuation)
    -> Task<std::invoke_result_t<std::decay_t<F>&, Result>> {
  using U = std::invoke_result_t<std::decay_t<F>&, Result>;
  auto next = std::make_shared<detail::State<U>>();
  if (!state_) {
    next->complete(std::unexpected(Failure{"task has no result to continue from"}));
    return Task<U>(std::move(next));
  }
  auto state = std::move(state_);
  state->on_complete([&pool, next, fn = std::forward<F>(continuation)](Result result) mutable {
    pool.post(detail::Job{
        [next, fn = std::move(fn), result = std::move(result)]() mutable {
          next->complete(detail::invoke_catching(fn, std::move(result)));
        },
        [next](Failure failure) { next->complete(std::unexpected(std::move(failure))); }});
  });
  return Task<U>(std::move(next));
}

}  // namespace tandrill::base::pool
