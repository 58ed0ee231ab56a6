// The readers take a path, so each input is written to a file of this process first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace tess::fuzz {

// Writes the bytes to one file per process and extension (in /dev/shm when it exists, so
// the disk is not worn) and returns its path. Aborts when the file cannot be written.
std::filesystem::path write_input(const uint8_t* data, size_t size, std::string_view extension);

}  // namespace tess::fuzz
