// A mutex around a value that remembers when a holder failed while holding it (the
// failure mark). The mark is set when an exception unwinds through a guard, or when the
// holder calls mark_failed() after a step failed half-way. Later holders still get the
// value and decide for themselves: use it all the same, refuse, or skip their work. A holder
// that only reads says so (reads_only()): its failure leaves the value as it was, so it sets
// no mark, and one failed read does not turn every later holder away.
#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace tess::runtime {

// The error text of users that refuse a marked lock.
inline constexpr std::string_view kPoisonedLockMessage =
    "poisoned lock: another task failed inside";

template <typename T>
class PoisonMutex {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(other.owner_),
          lock_(std::move(other.lock_)),
          exceptions_(other.exceptions_),
          was_poisoned_(other.was_poisoned_),
          reads_only_(other.reads_only_) {}
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() {
      if (lock_.owns_lock() && !reads_only_ && std::uncaught_exceptions() > exceptions_) {
        owner_->poisoned_.store(true);
      }
    }

    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

    // True when the mark was already set when this guard took the lock.
    bool poisoned() const { return was_poisoned_; }
    // Sets the mark for every later holder: this holder left the value half-changed.
    void mark_failed() { owner_->poisoned_.store(true); }
    // This holder changes nothing: an exception that unwinds through the guard (an allocation
    // failing half-way through a read) sets no mark.
    Guard& reads_only() {
      reads_only_ = true;
      return *this;
    }

   private:
    friend class PoisonMutex;
    explicit Guard(const PoisonMutex* owner)
        : owner_(owner),
          lock_(owner->mu_),
          exceptions_(std::uncaught_exceptions()),
          was_poisoned_(owner->poisoned_.load()) {}

    const PoisonMutex* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
    bool was_poisoned_;
    bool reads_only_ = false;
  };

  template <typename... Args>
  explicit PoisonMutex(Args&&... args) : value_(std::forward<Args>(args)...) {}
  PoisonMutex(const PoisonMutex&) = delete;
  PoisonMutex& operator=(const PoisonMutex&) = delete;

  // Blocks until the lock is free; the guard tells whether the mark is set.
  Guard lock() const { return Guard(this); }
  // lock() for a holder that only reads (Guard::reads_only()).
  Guard lock_reading() const {
    Guard guard(this);
    guard.reads_only();
    return guard;
  }

  // For the users that refuse a marked lock: the guard, or kPoisonedLockMessage without
  // touching the value.
  Result<Guard> lock_unpoisoned() const {
    Guard guard(this);
    if (guard.poisoned()) return Error::text(std::string(kPoisonedLockMessage));
    return guard;
  }

  bool is_poisoned() const { return poisoned_.load(); }

 private:
  mutable std::mutex mu_;
  mutable std::atomic<bool> poisoned_{false};
  mutable T value_;
};

}  // namespace tess::runtime
