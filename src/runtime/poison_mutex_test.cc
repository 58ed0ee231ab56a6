/*
 * Checks what sets the failure mark of a PoisonMutex and what later holders then see. The mark
 * comes from an exception unwinding through a guard or from mark_failed(), while readers and
 * guards that end normally leave none. The mutex is not recursive, so each test lets one guard go
 * before it takes the next.
 */
#include "runtime/poison_mutex.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>

namespace tess::runtime {
namespace {

TEST(PoisonMutex, AnOrdinaryHolderLeavesNoMark) {
  PoisonMutex<int> m(1);
  {
    auto guard = m.lock();
    *guard = 2;
    EXPECT_FALSE(guard.poisoned());
  }
  EXPECT_FALSE(m.is_poisoned());
  auto again = m.lock_unpoisoned();
  ASSERT_TRUE(again.ok());
  // The first star opens the Result, the second reaches the value through the guard.
  EXPECT_EQ(**again, 2);
}

TEST(PoisonMutex, AnExceptionThroughTheGuardMarksIt) {
  PoisonMutex<std::string> m("a");
  try {
    auto guard = m.lock();
    guard->append("b");
    throw std::runtime_error("failed half-way");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(m.is_poisoned());

  // Later holders still get the value as the failed holder left it...
  auto guard = m.lock();
  EXPECT_TRUE(guard.poisoned());
  EXPECT_EQ(*guard, "ab");
}

TEST(PoisonMutex, AReaderThatFailsLeavesNoMark) {
  PoisonMutex<std::string> m("a");
  for (bool refusing : {false, true}) {
    try {
      if (refusing) {
        // lock_unpoisoned() hands out an ordinary guard, so the reader has to declare itself;
        // lock_reading() does that on its own.
        auto guard = m.lock_unpoisoned();
        guard->reads_only();
        throw std::bad_alloc();
      }
      auto guard = m.lock_reading();
      throw std::bad_alloc();
    } catch (const std::bad_alloc&) {
    }
    EXPECT_FALSE(m.is_poisoned()) << refusing;
  }
  EXPECT_TRUE(m.lock_unpoisoned().ok());
}

TEST(PoisonMutex, RefusingUsersGetThePoisonedText) {
  PoisonMutex<int> m(0);
  // The temporary guard unlocks at the end of this statement, so the next lock does not block.
  m.lock().mark_failed();
  auto refused = m.lock_unpoisoned();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "poisoned lock: another task failed inside");
  // ...and the mark stays for the rest of the process.
  EXPECT_FALSE(m.lock_unpoisoned().ok());
  EXPECT_TRUE(m.lock().poisoned());
}

// A guard compares the count of uncaught exceptions with the one it stored when made. Here both
// are 1, and 1 > 1 is false, so no mark is set.
TEST(PoisonMutex, AGuardMadeWhileUnwindingMarksOnlyOnItsOwnUnwinding) {
  PoisonMutex<int> m(0);
  struct LocksInDestructor {
    PoisonMutex<int>* m;
    ~LocksInDestructor() { *m->lock() = 1; }  // runs during unwinding, but completes normally
  };
  try {
    LocksInDestructor l{&m};
    throw std::runtime_error("x");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(m.is_poisoned());
}

}  // namespace
}  // namespace tess::runtime
