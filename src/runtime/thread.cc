/*
 * Runs a body on a pthread with a chosen stack size and returns a failed start as an Error. The
 * body travels as a heap pointer from start() to run_body, which owns it on the new thread. The
 * joinable_ flag says whether the handle still needs a join or detach; both calls clear it, and a
 * move passes it on.
 */
#include "runtime/thread.h"

#include <cstring>
#include <memory>
#include <string>
#include <utility>

namespace tess::runtime {
namespace {

void* run_body(void* arg) {
  // Taking ownership before the call frees the body on this thread once it returns.
  const std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
  (*body)();
  return nullptr;
}

// pthread_attr_t with its destroy, whatever way start() leaves.
class Attributes {
 public:
  Attributes() { ok_ = ::pthread_attr_init(&attr_) == 0; }
  ~Attributes() {
    if (ok_) ::pthread_attr_destroy(&attr_);
  }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
  bool ok() const { return ok_; }
  pthread_attr_t* get() { return &attr_; }

 private:
  pthread_attr_t attr_{};
  bool ok_ = false;
};

Error start_failed(int code) {
  return Error::text("no thread can be started: " + std::string(std::strerror(code)));
}

}  // namespace

Result<Thread> Thread::start(std::function<void()> body, size_t stack_bytes) {
  Attributes attr;
  if (!attr.ok()) return start_failed(ENOMEM);
  if (stack_bytes != 0) {
    if (const int rc = ::pthread_attr_setstacksize(attr.get(), stack_bytes); rc != 0) {
      return start_failed(rc);
    }
  }
  auto owned = std::make_unique<std::function<void()>>(std::move(body));
  Thread thread;
  // On failure no thread received the pointer, so `owned` still frees the body.
  if (const int rc = ::pthread_create(&thread.handle_, attr.get(), &run_body, owned.get());
      rc != 0) {
    return start_failed(rc);
  }
  (void)owned.release();  // the thread owns it now
  thread.joinable_ = true;
  return thread;
}

Thread& Thread::operator=(Thread&& other) noexcept {
  if (this != &other) {
    // Overwriting the handle would lose a thread nobody could join any more, so assigning to a
    // running Thread blocks until that one ends.
    if (joinable_) join();
    handle_ = other.handle_;
    joinable_ = std::exchange(other.joinable_, false);
  }
  return *this;
}

Thread::~Thread() {
  if (joinable_) join();
}

void Thread::join() {
  if (!joinable_) return;
  ::pthread_join(handle_, nullptr);
  joinable_ = false;
}

void Thread::detach() {
  if (!joinable_) return;
  ::pthread_detach(handle_);
  joinable_ = false;
}

}  // namespace tess::runtime
