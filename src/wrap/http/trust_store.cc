/*
 * Reads the CA file path from SSL_CERT_FILE, treating an empty value as unset.
 */
#include <cstdlib>

#include "wrap/http/http.h"

namespace tess::http {

std::optional<std::string> ca_file_from_environment() {
  const char* file = std::getenv("SSL_CERT_FILE");
  if (file == nullptr || *file == '\0') return std::nullopt;
  return std::string(file);
}

}  // namespace tess::http
