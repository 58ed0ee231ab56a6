/*
 * Composes an error's code and detail into one string and finds the code again by scanning it, so
 * no second field can disagree with the message.
 */
#include "base/error.h"

namespace tess {

Error Error::coded(std::string_view code, std::string_view detail) {
  std::string message;
  message.reserve(code.size() + 2 + detail.size());
  message.append(code).append(": ").append(detail);
  return Error(std::move(message));
}

Error Error::text(std::string message) { return Error(std::move(message)); }

// The view points into message_, so it must not outlive this Error.
std::string_view Error::code() const {
  const size_t colon = message_.find(':');
  if (colon == std::string::npos || colon == 0) return {};
  for (size_t i = 0; i < colon; ++i) {
    const char c = message_[i];
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!allowed) return {};
  }
  return std::string_view(message_).substr(0, colon);
}

}  // namespace tess
