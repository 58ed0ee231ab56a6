// A pause in one phase of the host's end, for the tests of a launch that comes meanwhile:
// with TESSALOOM_HOST_HOLD_END=<phase>:<fifo> in the environment, the host writes
// "end of input: holding <phase>" to standard error when it reaches that phase ("grace": the
// calls still running get their time; "flush": the last answers go out) and goes on once a
// writer of the FIFO has come and gone. Without the variable nothing waits.
#pragma once

#include <string>
#include <string_view>

namespace tess::app {

inline constexpr const char* kHoldEndEnv = "TESSALOOM_HOST_HOLD_END";

class EndHold {
 public:
  // Reads the variable once.
  static EndHold from_environment();

  // Waits here when `phase` is the one held.
  void at(std::string_view phase) const;

 private:
  std::string phase_;
  std::string fifo_;
};

}  // namespace tess::app
