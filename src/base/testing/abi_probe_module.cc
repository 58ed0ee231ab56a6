/*
 * Exports one unmangled function that returns the address of a constant table: an interface number
 * and a function giving 42.
 */
#include "base/testing/abi_probe_module.h"

namespace tess::testing {
namespace {

int answer() { return 42; }

constexpr AbiProbeModule kModule{AbiProbeModule::kAbi, &answer};

}  // namespace
}  // namespace tess::testing

extern "C" __attribute__((visibility("default"))) const tess::testing::AbiProbeModule*
tess_abi_probe_module() {
  return &tess::testing::kModule;
}
