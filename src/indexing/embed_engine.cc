#include "indexing/embed_engine.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace tess::indexing {
namespace {

// 0 when the file opens and reads, else the system's error number.
int open_error(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  char byte = 0;
  const int err = ::read(fd, &byte, 1) < 0 ? errno : 0;
  ::close(fd);
  return err;
}

}  // namespace

std::shared_ptr<EmbedEngine> new_embed_engine(std::filesystem::path model_dir,
                                              uint64_t intra_threads,
                                              std::shared_ptr<LocalEmbedder> runner) {
  auto engine = std::make_shared<EmbedEngine>();
  engine->model_dir = std::move(model_dir);
  engine->intra_threads = intra_threads;
  engine->runner = std::move(runner);
  return engine;
}

Error local_model_unavailable(const std::filesystem::path& model_dir) {
  for (const char* name : kLocalModelFiles) {
    const std::filesystem::path path = model_dir / name;
    if (const int err = open_error(path); err != 0) {
      return Error::text("embed_onnx_file:" + path.string() + ": " + std::strerror(err));
    }
  }
  return Error::coded("embed_onnx_init", "model unavailable");
}

}  // namespace tess::indexing
