// One event as the fake shell (fake_shell.h) recorded it.
#pragma once

#include <string>

#include "base/json.h"

namespace tess::platform::testing {

struct RecordedEvent {
  std::string name;
  Json payload;
  std::string text;  // the payload's compact JSON in the order it was emitted
};

}  // namespace tess::platform::testing
