// Makes one allocation of the process fail on purpose: the retrieval tests' seam for a search
// that runs out of memory part-way. Linked into the test program only, where it replaces the
// global operator new; disarmed, an allocation costs one more atomic read.
#pragma once

#include <cstddef>

namespace tess::retrieval::testing {

// The allocation after the next `skip` ones (on any thread) throws std::bad_alloc.
void fail_allocation_after(size_t skip);
// Disarms the failure; true when it had happened.
bool allocation_failed();

}  // namespace tess::retrieval::testing
