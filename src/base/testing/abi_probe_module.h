// A module of the tests' own (libtess_abi_probe.so), for the loader's check of a module
// table's interface number.
#pragma once

#include <cstdint>

namespace tess::testing {

struct AbiProbeModule {
  static constexpr std::uint32_t kAbi = 6;
  std::uint32_t abi;
  int (*answer)();
};

}  // namespace tess::testing

extern "C" const tess::testing::AbiProbeModule* tess_abi_probe_module();
