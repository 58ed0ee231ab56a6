/*
 * Strips credentials from stored request texts and from service replies. Request text is parsed,
 * walked recursively and edited in place, and is serialised again only if the walk reports a
 * change. Reply text needs no JSON: the known secret is searched for and overwritten with a mask.
 */
#include "telemetry/redact.h"

#include "base/json.h"

namespace tess::telemetry {
namespace {

bool redact_value(OrderedJson& value) {
  bool changed = false;
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      // A null or empty credential is kept; any other value, even a number or a whole object,
      // becomes the marker string.
      if (is_credential_name(it.key()) && !it.value().is_null() &&
          !(it.value().is_string() && it.value().get_ref<const std::string&>().empty())) {
        it.value() = std::string(kRedacted);
        changed = true;
      } else if ((it.key() == "endpoint" || it.key() == "proxy") && it.value().is_string()) {
        const std::string& url = it.value().get_ref<const std::string&>();
        std::string clean = redact_url(url);
        if (clean != url) {
          it.value() = std::move(clean);
          changed = true;
        }
      } else {
        // The recursive call stands left of || so that it runs even when changed is already true.
        changed = redact_value(it.value()) || changed;
      }
    }
  } else if (value.is_array()) {
    for (OrderedJson& element : value) changed = redact_value(element) || changed;
  }
  return changed;
}

}  // namespace

std::string redact_request_json(std::string_view text) {
  try {
    OrderedJson value = OrderedJson::parse(text, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded() || !redact_value(value)) return std::string(text);
    return to_compact(value);
  } catch (const std::exception&) {
    // Only resource exhaustion gets here; the text is shown as stored rather than lost.
    return std::string(text);
  }
}

std::string mask_secret(std::string_view text, std::string_view secret) {
  std::string out(text);
  const auto replace_all = [&](std::string_view from) {
    // The search resumes after the inserted mask; otherwise the secret "***" would match its own
    // replacement forever.
    for (size_t pos = out.find(from); pos != std::string::npos;
         pos = out.find(from, pos + kMaskedSecret.size())) {
      out.replace(pos, from.size(), kMaskedSecret);
    }
  };
  // A blank secret has to leave here, because an empty search string would match at every
  // position.
  const size_t first = secret.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return out;
  const std::string_view trimmed =
      secret.substr(first, secret.find_last_not_of(" \t\r\n") - first + 1);
  // The longer form first, so the trimmed one cannot leave its blanks behind.
  replace_all(secret);
  replace_all(trimmed);
  return out;
}

}  // namespace tess::telemetry
