/*
 * Loads real libraries to check the errors for a missing file, a missing symbol and a module with
 * another interface number, along with loads and lookups that succeed. It needs libm.so.6 and
 * libtess_abi_probe.so to be loadable.
 */
#include "base/shared_library.h"

#include <gtest/gtest.h>

#include "base/testing/abi_probe_module.h"

namespace tess {
namespace {

TEST(SharedLibrary, AMissingLibraryOrFunctionIsAnErrorNamingIt) {
  Result<SharedLibrary> missing = SharedLibrary::open("libtessaloom-absent.so.1");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().message().starts_with(
      "libtessaloom-absent.so.1 could not be loaded: libtessaloom-absent.so.1: cannot open"))
      << missing.error().message();

  Result<SharedLibrary> libm = SharedLibrary::open("libm.so.6");
  ASSERT_TRUE(libm.ok()) << libm.error().message();
  double (*cosine)(double) = nullptr;
  ASSERT_TRUE(libm->resolve(cosine, "cos").ok());
  EXPECT_EQ(cosine(0.0), 1.0);
  void (*absent)() = nullptr;
  Status none = libm->resolve(absent, "tessaloom_absent");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message(), "libm.so.6 has no tessaloom_absent");
  // resolve returns before its assignment when find fails, so the caller's pointer keeps its null.
  EXPECT_EQ(absent, nullptr);
}

// The same table as a newer build of the program declares it.
struct NewerAbiProbeModule {
  // Derived from the module's own number, so the two differ whatever that number is.
  static constexpr std::uint32_t kAbi = testing::AbiProbeModule::kAbi + 1;
  std::uint32_t abi;
  int (*answer)();
};

TEST(LoadModuleTable, ATableOfAnotherInterfaceIsRefusedWithASentence) {
  Result<const testing::AbiProbeModule*> same = load_module_table<testing::AbiProbeModule>(
      "libtess_abi_probe.so", "tess_abi_probe_module", "probe_unavailable");
  ASSERT_TRUE(same.ok()) << same.error().message();
  EXPECT_EQ((*same)->answer(), 42);

  // The same module and entry are read through the newer type. The entry does run, but its abi of
  // 6 is not the 7 expected here, so the error comes back without a call to answer.
  Result<const NewerAbiProbeModule*> newer = load_module_table<NewerAbiProbeModule>(
      "libtess_abi_probe.so", "tess_abi_probe_module", "probe_unavailable");
  ASSERT_FALSE(newer.ok());
  EXPECT_EQ(newer.error().code(), "probe_unavailable");
  EXPECT_EQ(newer.error().message(),
            "probe_unavailable: libtess_abi_probe.so belongs to another build of Tessaloom (its "
            "interface is 6, this program needs 7): install the program again so that its lib "
            "folder matches it");
}

}  // namespace
}  // namespace tess
