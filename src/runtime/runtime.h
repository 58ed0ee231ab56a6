// The async runtime of the application: tasks (command bodies, background loops) and
// blocking worker threads (text extraction, local embedding), handles to join them, task
// sets that yield results as tasks finish, and timers (a one-shot delay, an interval tick).
// A task goes on when the handle is dropped, so a command can return while its task runs;
// the runtime's shutdown (or destructor) wakes every timer and joins what is running.
//
// Every task has a thread of its own while it runs, so a task may block on a lock, a
// timer or I/O without holding up other tasks. Work that waits on a remote peer runs on
// network threads of its own, so peers that stall cannot take the threads that serve
// everything else; beyond their limit, network jobs wait in their queue. Bodies must not throw; one
// that does ends with an error at its join rather than taking the process down.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <type_traits>
#include <utility>

#include "base/error.h"
#include "runtime/worker_pool.h"

namespace tess::runtime {

template <typename T>
class TaskHandle;
template <typename T>
class TaskSet;

// What a join gives: Status for a task without a value, else Result<T>. The error is
// "task failed: {}" (the body threw), "task cancelled: the runtime shut down" (the task
// was started after the shutdown and never ran) or "task not started: no thread can be
// started: {}" (no thread was free and none could be started for it; it never ran).
template <typename T>
using JoinResult = std::conditional_t<std::is_void_v<T>, Status, Result<T>>;

namespace internal {

// One task's outcome. `on_done` runs on the finishing thread once the outcome is stored.
template <typename T>
class TaskState : public std::enable_shared_from_this<TaskState<T>> {
 public:
  using OnDone = std::function<void(std::shared_ptr<TaskState>)>;

  explicit TaskState(OnDone on_done) : on_done_(std::move(on_done)) {}

  template <typename F>
  void run(F& body) {
    try {
      if constexpr (std::is_void_v<T>) {
        body();
        finish(JoinResult<T>());
      } else {
        finish(JoinResult<T>(body()));
      }
    } catch (const std::exception& e) {
      finish(Error::text(std::string("task failed: ") + e.what()));
    } catch (...) {
      finish(Error::text("task failed: unknown exception"));
    }
  }
  void cancel(const std::string& reason) { finish(Error::text(reason)); }

  bool wait_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return outcome_.has_value(); });
  }
  bool finished() {
    std::lock_guard lock(mu_);
    return outcome_.has_value();
  }
  JoinResult<T> take() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return outcome_.has_value(); });
    return std::move(*outcome_);
  }

 private:
  void finish(JoinResult<T> outcome) {
    {
      std::lock_guard lock(mu_);
      outcome_.emplace(std::move(outcome));
    }
    cv_.notify_all();
    if (on_done_) std::exchange(on_done_, nullptr)(this->shared_from_this());
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<JoinResult<T>> outcome_;
  OnDone on_done_;
};

}  // namespace internal

// The join side of one task. Dropping it leaves the task running.
template <typename T>
class TaskHandle {
 public:
  // Waits for the task and takes its outcome; call once.
  JoinResult<T> join() { return state_->take(); }
  // True when the task finished within `timeout`.
  bool wait_for(std::chrono::milliseconds timeout) const { return state_->wait_for(timeout); }
  bool is_finished() const { return state_->finished(); }

 private:
  friend class Runtime;
  explicit TaskHandle(std::shared_ptr<internal::TaskState<T>> state) : state_(std::move(state)) {}
  std::shared_ptr<internal::TaskState<T>> state_;
};

// The time source of an interval: the steady clock in the application, a clock the test
// moves itself in tests, so that late ticks can be shown without waiting for them.
class TickClock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  virtual ~TickClock() = default;
  virtual TimePoint now() const = 0;
  // Waits until `deadline` has come; false as soon as `stop` is requested.
  virtual bool sleep_until(TimePoint deadline, const std::stop_token& stop) const = 0;
};

// The steady clock; one instance serves every interval.
const TickClock& steady_tick_clock();

// The one-shot delay and the interval tick both end early when the runtime stops.
class Interval {
 public:
  // Waits for the next tick: the first comes at once, then one per period. A late tick (the
  // machine slept, or the work between two ticks ran past the period) moves the schedule:
  // the next tick comes one period after the late one, so missed ticks are not caught up in
  // a burst. false when the runtime stopped first.
  bool tick();

 private:
  friend class Runtime;
  Interval(std::chrono::milliseconds period, std::stop_token stop, const TickClock& clock);
  std::chrono::milliseconds period_;
  std::stop_token stop_;
  const TickClock* clock_;
  TickClock::TimePoint next_;
};

class Runtime {
 public:
  // A stack for tasks and network work: their deepest paths (a JSON value at its depth
  // limit, the database engine's statements, a model's streamed answer) use a small part of
  // it. Text extraction and embedding keep the system's default on the blocking threads.
  static constexpr size_t kSmallStackBytes = size_t{1} << 20;

  struct Options {
    size_t max_task_threads = 1024;
    size_t max_blocking_threads = 64;  // more blocking jobs wait in the queue
    size_t max_network_threads = 64;   // likewise for network jobs
    std::chrono::milliseconds keep_alive{10'000};
    size_t task_stack_bytes = 0;  // 0: the system's default
    size_t network_stack_bytes = 0;
  };

  Runtime() : Runtime(Options{}) {}
  explicit Runtime(Options options);
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  ~Runtime();

  // Starts `body` as a task; it runs until it returns, whoever holds the handle.
  template <typename F>
  TaskHandle<std::invoke_result_t<std::decay_t<F>&>> spawn(F&& body) {
    return start<std::invoke_result_t<std::decay_t<F>&>>(tasks_, std::forward<F>(body), {});
  }
  // Starts `body` on a blocking worker thread, for parsing and embedding work.
  template <typename F>
  TaskHandle<std::invoke_result_t<std::decay_t<F>&>> spawn_blocking(F&& body) {
    return start<std::invoke_result_t<std::decay_t<F>&>>(blocking_, std::forward<F>(body), {});
  }

  // Starts `body` on a network thread, for work that waits on a remote peer.
  template <typename F>
  TaskHandle<std::invoke_result_t<std::decay_t<F>&>> spawn_network(F&& body) {
    return start<std::invoke_result_t<std::decay_t<F>&>>(network_, std::forward<F>(body), {});
  }

  // The one-shot delay: true after `delay`, false as soon as the runtime stops.
  bool sleep_for(std::chrono::milliseconds delay) const;
  // `clock` must outlive the interval.
  Interval interval(std::chrono::milliseconds period,
                    const TickClock& clock = steady_tick_clock()) const;

  // Requested when the runtime shuts down; long waits of tasks should watch it.
  std::stop_token stop_token() const { return stop_.get_token(); }
  bool stopping() const { return stop_.stop_requested(); }

  // Tells every task that the process is ending (stopping() answers true, timers wake) without
  // waiting for any: an index run then stops at its next document. shutdown() follows.
  void request_stop() { stop_.request_stop(); }

  // Wakes every timer, lets the tasks already started run to their end and joins them;
  // tasks started from then on are cancelled. Call it from outside the runtime's own tasks.
  void shutdown();

 private:
  template <typename T>
  friend class TaskSet;

  template <typename T, typename F>
  TaskHandle<T> start(internal::WorkerPool& pool, F&& body,
                      typename internal::TaskState<T>::OnDone on_done) {
    auto state = std::make_shared<internal::TaskState<T>>(std::move(on_done));
    auto shared_body = std::make_shared<std::decay_t<F>>(std::forward<F>(body));
    pool.submit(internal::Job{
        [state, shared_body] { state->run(*shared_body); },
        [state](const std::string& reason) { state->cancel(reason); },
    });
    return TaskHandle<T>(std::move(state));
  }

  std::stop_source stop_;
  internal::WorkerPool tasks_;
  internal::WorkerPool blocking_;
  internal::WorkerPool network_;
};

// Tasks whose outcomes are collected in the order they finish. Dropping the set abandons
// the tasks still running: they go on, and their outcomes are thrown away.
template <typename T>
class TaskSet {
 public:
  TaskSet() : done_(std::make_shared<Done>()) {}

  template <typename F>
  void spawn(Runtime& runtime, F&& body) {
    add(runtime, runtime.tasks_, std::forward<F>(body));
  }
  template <typename F>
  void spawn_blocking(Runtime& runtime, F&& body) {
    add(runtime, runtime.blocking_, std::forward<F>(body));
  }

  // Waits for the next task to finish; nothing when no task is left to collect.
  std::optional<JoinResult<T>> join_next() {
    if (outstanding_ == 0) return std::nullopt;
    std::unique_lock lock(done_->mu);
    done_->cv.wait(lock, [&] { return !done_->ready.empty(); });
    auto state = std::move(done_->ready.front());
    done_->ready.pop_front();
    lock.unlock();
    --outstanding_;
    return state->take();
  }

  // Tasks started and not yet collected.
  size_t size() const { return outstanding_; }
  // True when join_next would return without waiting.
  bool has_finished() const {
    if (outstanding_ == 0) return true;
    std::lock_guard lock(done_->mu);
    return !done_->ready.empty();
  }

 private:
  struct Done {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::shared_ptr<internal::TaskState<T>>> ready;
  };

  template <typename F>
  void add(Runtime& runtime, internal::WorkerPool& pool, F&& body) {
    std::weak_ptr<Done> weak_done = done_;
    runtime.start<T>(pool, std::forward<F>(body),
                     [weak_done](std::shared_ptr<internal::TaskState<T>> state) {
                       auto done = weak_done.lock();
                       if (!done) return;
                       {
                         std::lock_guard lock(done->mu);
                         done->ready.push_back(std::move(state));
                       }
                       done->cv.notify_all();
                     });
    ++outstanding_;
  }

  std::shared_ptr<Done> done_;
  size_t outstanding_ = 0;
};

}  // namespace tess::runtime
