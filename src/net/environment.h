// Lookup of environment variables. Proxy resolution reads the environment only through this
// interface, so tests hand it a fixed table instead of the process environment.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tess::net {

class Environment {
 public:
  virtual ~Environment() = default;
  // The variable's bytes as they stand, or nullopt when it is not set.
  virtual std::optional<std::string> get(std::string_view name) const = 0;
};

// The environment of this process.
const Environment& process_environment();

}  // namespace tess::net
