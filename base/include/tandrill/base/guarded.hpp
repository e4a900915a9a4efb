#pragma once

// A mutex that owns the value it protects, and that remembers when a holder
// was interrupted by an exception: the value may then be half-updated, so the
// next lock() reports it instead of handing it out as if nothing happened.

#include <atomic>
#include <exception>
#include <expected>
#include <mutex>
#include <string_view>
#include <utility>

namespace tandrill::base {

inline constexpr std::string_view kPoisonedMessage = "lock poisoned";

template <class T>
class Guarded {
 public:
  // Access to the value while the mutex is held; unlocks on destruction.
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          lock_(std::move(other.lock_)),
          uncaught_at_start_(other.uncaught_at_start_) {}
    Guard& operator=(Guard&& other) noexcept {
      if (this != &other) {
        release();
        owner_ = std::exchange(other.owner_, nullptr);
        lock_ = std::move(other.lock_);
        uncaught_at_start_ = other.uncaught_at_start_;
      }
      return *this;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { release(); }

    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

   private:
    friend class Guarded;
    explicit Guard(Guarded& owner)
        : owner_(&owner), lock_(owner.mutex_), uncaught_at_start_(std::uncaught_exceptions()) {}

    void release() noexcept {
      if (owner_ == nullptr) return;
      // More exceptions in flight than when the guard was taken means one is
      // unwinding through this holder. Equal counts mean the guard lives
      // entirely inside a destructor run by someone else's unwinding.
      if (std::uncaught_exceptions() > uncaught_at_start_) {
        owner_->poisoned_.store(true, std::memory_order_relaxed);
      }
      owner_ = nullptr;
      lock_.unlock();
    }

    Guarded* owner_;
    std::unique_lock<std::mutex> lock_;
    int uncaught_at_start_;
  };

  // The error of lock() on a poisoned value. It still holds the lock, so a
  // holder that can live with a half-updated value goes on with `guard`.
  struct Poisoned {
    Guard guard;

    Guard into_inner() && { return std::move(guard); }
    static constexpr std::string_view message() { return kPoisonedMessage; }
  };

  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  template <class... Args>
  explicit Guarded(std::in_place_t, Args&&... args) : value_(std::forward<Args>(args)...) {}

  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // Blocks until the mutex is free.
  std::expected<Guard, Poisoned> lock() {
    Guard guard(*this);
    if (poisoned_.load(std::memory_order_relaxed)) {
      return std::unexpected(Poisoned{std::move(guard)});
    }
    return guard;
  }

  bool is_poisoned() const { return poisoned_.load(std::memory_order_relaxed); }
  void clear_poison() { poisoned_.store(false, std::memory_order_relaxed); }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_{};
};

}  // namespace tandrill::base
