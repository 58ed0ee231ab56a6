// The last-resort catch of a thread or task body, and of a call that must not throw past a
// boundary: an exception escaping a thread ends the process, so each such body runs here.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <utility>

namespace tess {

// Runs `body`; the text of an exception that escaped it ("unknown exception" for one that is
// no std::exception), or nothing when it returned.
template <typename Body>
std::optional<std::string> escaped_exception(Body&& body) {
  try {
    std::forward<Body>(body)();
    return std::nullopt;
  } catch (const std::exception& e) {
    return std::string(e.what());
  } catch (...) {
    return std::string("unknown exception");
  }
}

}  // namespace tess
