// What the machine reports about its processors, for sizing worker threads: physical cores
// from the kernel's CPU topology, logical processors online, and the processors this process
// may run on.
#pragma once

#include <filesystem>
#include <optional>
#include <thread>

namespace tess::runtime {

// Distinct physical cores among the online processors listed under `cpu_dir`, each core
// named by its set of hardware threads ("core_cpus_list", or "thread_siblings_list" on
// older kernels). Nothing when the topology cannot be read or lists no core.
std::optional<unsigned> physical_core_count(
    const std::filesystem::path& cpu_dir = "/sys/devices/system/cpu");

// Logical processors online (sysconf); 0 when unknown.
unsigned logical_processor_count();

// Processors in this process's affinity mask, else std::thread::hardware_concurrency();
// 0 when neither is known.
unsigned available_parallelism();

// Processor counts as the platform reports them.
struct CoreCounts {
  std::optional<unsigned> physical;  // nothing when the topology is unavailable
  unsigned logical = 0;              // 0 when unknown
  unsigned parallelism = 0;          // 0 when unknown
};
CoreCounts system_core_counts();
// Physical cores; else logical processors; else the process's parallelism; else 4.
unsigned processor_core_count(const CoreCounts& counts);

}  // namespace tess::runtime
