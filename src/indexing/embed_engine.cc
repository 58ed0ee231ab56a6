/*
 * Builds the shared engine handle from the caller's three values; its other fields keep their
 * struct defaults.
 */
#include "indexing/embed_engine.h"

#include <utility>

namespace tess::indexing {

std::shared_ptr<EmbedEngine> new_embed_engine(std::filesystem::path model_dir,
                                              uint64_t intra_threads,
                                              std::shared_ptr<LocalEmbedder> runner) {
  auto engine = std::make_shared<EmbedEngine>();
  engine->model_dir = std::move(model_dir);
  engine->intra_threads = intra_threads;
  engine->runner = std::move(runner);
  return engine;
}

// Zero is caught with one, as 0 - 1 would wrap to the largest unsigned value.
uint64_t embed_intra_threads(unsigned cores) { return cores <= 1 ? 1 : cores - 1; }

}  // namespace tess::indexing
