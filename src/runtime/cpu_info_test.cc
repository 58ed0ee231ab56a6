/*
 * Checks core counting against a made-up topology tree in the temporary directory, and the choice
 * between counts against fixed values. FakeCpuDir gives each of its tests an empty root that
 * add_cpu() fills and TearDown() removes. The real machine is asked too, but there the tests
 * expect no more than a count above zero.
 */
#include "runtime/cpu_info.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/ids.h"

namespace tess::runtime {
namespace {

namespace fs = std::filesystem;

class FakeCpuDir : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("tess-cpu-" + random_uuid_simple());
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  void add_cpu(const std::string& name, const std::string& file, const std::string& siblings) {
    fs::create_directories(root_ / name / "topology");
    std::ofstream(root_ / name / "topology" / file) << siblings << "\n";
  }

  fs::path root_;
};

// Five processors with a topology give three cores: "0,4" and "1,5" are each read twice and fall
// together in the set, and "2" is the third.
TEST_F(FakeCpuDir, CountsCoresByTheirHardwareThreads) {
  add_cpu("cpu0", "core_cpus_list", "0,4");
  add_cpu("cpu4", "core_cpus_list", "0,4");
  add_cpu("cpu1", "core_cpus_list", "1,5");
  add_cpu("cpu5", "core_cpus_list", "1,5");
  add_cpu("cpu2", "thread_siblings_list", "2");  // older kernels
  fs::create_directories(root_ / "cpu3");        // offline: no topology
  // Starts with "cpu" but goes on with letters, so the entry is skipped by its name.
  fs::create_directories(root_ / "cpufreq" / "topology");
  EXPECT_EQ(physical_core_count(root_), 3u);
}

TEST(CoreCount, FollowsThePlatformReportsInOrder) {
  struct Case {
    const char* name;
    CoreCounts counts;
    unsigned cores;
  };
  // A physical count of 0 is passed over just like a missing one: {0, 6, 4} gives 6.
  const Case cases[] = {
      {"one physical core", {1, 2, 2}, 1},
      {"eight physical cores", {8, 16, 16}, 8},
      {"no topology: logical", {std::nullopt, 6, 4}, 6},
      {"topology lists no core", {0, 6, 4}, 6},
      {"no logical count: parallelism", {std::nullopt, 0, 3}, 3},
      {"nothing known", {std::nullopt, 0, 0}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(processor_core_count(c.counts), c.cores);
  }
  EXPECT_GE(processor_core_count(system_core_counts()), 1u);
}

// An empty directory yields an empty set and a missing one fails to open; both end as nullopt, not
// 0.
TEST_F(FakeCpuDir, NoCoreListedGivesNothing) {
  EXPECT_FALSE(physical_core_count(root_).has_value());
  EXPECT_FALSE(physical_core_count(root_ / "missing").has_value());
}

TEST(CpuInfo, TheMachineReportsSomething) {
  EXPECT_GT(logical_processor_count(), 0u);
  EXPECT_GT(available_parallelism(), 0u);
}

}  // namespace
}  // namespace tess::runtime
