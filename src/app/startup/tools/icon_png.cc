// tess_icon_png <file>: writes the application icon as a PNG file, for the release package
// (scripts/dev package), whose desktop entry names it.

#include <cstdio>

#include "app/startup/app_icon.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tess_icon_png <file>\n");
    return 2;
  }
  std::FILE* out = std::fopen(argv[1], "wb");
  if (out == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  const auto png = tess::app::app_icon_png();
  const bool written = std::fwrite(png.data(), 1, png.size(), out) == png.size();
  return std::fclose(out) == 0 && written ? 0 : 1;
}
