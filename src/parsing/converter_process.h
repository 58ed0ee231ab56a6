// Running an outside converter program: started from an argument vector (never a shell
// string) with null standard streams, in a process group of its own so that a converter
// which overruns its time-out is killed together with every process it started.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace tess::parsing {

struct ConverterCommand {
  std::filesystem::path program;  // absolute path; no PATH search
  std::vector<std::string> args;  // after argv[0]
};

// True only when the program started and exited by itself with code 0 within `timeout`.
// On time-out the whole process group is killed and reaped; any processes the program
// left behind in its group are killed when it ends, too. Never fails otherwise.
bool run_converter_command(const ConverterCommand& command, std::chrono::milliseconds timeout);

}  // namespace tess::parsing
