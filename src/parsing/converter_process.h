// Running an outside converter program: started from an argument vector (never a shell
// string) with null standard streams, in a process group of its own so that a converter
// which overruns its time-out, or whose caller stops, is killed together with every process
// it started; it is also killed when the process that started it dies.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace tess::parsing {

struct ConverterCommand {
  std::filesystem::path program;  // absolute path; no PATH search
  std::vector<std::string> args;  // after argv[0]
};

enum class ConverterEnd { kSucceeded, kFailed, kStopped };

// kSucceeded only when the program started and exited by itself with code 0 within
// `timeout`. `stop` (may be empty) is asked every 100 ms while the program runs; true ends
// it (kStopped). On time-out or stop the whole process group is killed and reaped; any
// processes the program left behind in its group are killed when it ends, too.
ConverterEnd run_converter(const ConverterCommand& command, std::chrono::milliseconds timeout,
                           const std::function<bool()>& stop = {});

// run_converter without a stop check: true for kSucceeded.
bool run_converter_command(const ConverterCommand& command, std::chrono::milliseconds timeout);

}  // namespace tess::parsing
