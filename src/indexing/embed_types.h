// Types every embedder shares: the vectors of one call and the progress callback.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace tess::indexing {

// One vector per input text, in input order.
using Vectors = std::vector<std::vector<float>>;

// (done, total), called as work completes; the unit depends on the embedder (remote: groups
// of requests; local: model batches; hashing: one call of (1, 1)). May be called from a
// worker thread, so it must be thread-safe. An empty function means no progress reports.
using EmbedProgress = std::function<void(uint64_t done, uint64_t total)>;

}  // namespace tess::indexing
