/*
 * Escapes text byte by byte, so a multi-byte UTF-8 character becomes one %XX per byte. One private
 * loop serves query values and path segments; the other serves form data, where a space becomes
 * "+", "*" stays and "~" is escaped.
 */
#include "wrap/http/url_encoding.h"

namespace tess::http {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// Fixed ASCII ranges, unlike std::isalnum(), so the locale cannot change what stays unescaped.
constexpr bool is_alnum(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// The byte must be unsigned, or the shift could give a negative index: 0xE9 yields "%E9".
void append_escaped(std::string& out, unsigned char c) {
  out.push_back('%');
  out.push_back(kHex[c >> 4]);
  out.push_back(kHex[c & 0xF]);
}

std::string encode_unreserved(std::string_view text, bool keep_dots) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (is_alnum(c) || c == '-' || c == '_' || c == '~' || (c == '.' && keep_dots)) {
      out.push_back(ch);
    } else {
      append_escaped(out, c);
    }
  }
  return out;
}

void append_form(std::string& out, std::string_view text) {
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (is_alnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
      out.push_back(ch);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      append_escaped(out, c);
    }
  }
}

}  // namespace

std::string percent_encode(std::string_view text) { return encode_unreserved(text, true); }

std::string encode_path_segment(std::string_view text) {
  // ".." becomes "%2E%2E", while "a.b" keeps its dot.
  const bool only_dots = !text.empty() && text.find_first_not_of('.') == std::string_view::npos;
  return encode_unreserved(text, !only_dots);
}

std::string form_urlencode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_form(out, text);
  return out;
}

std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    // Each pair adds at least "=", so `out` is empty only before the first one, even when names
    // and values are empty.
    if (!out.empty()) out.push_back('&');
    append_form(out, name);
    out.push_back('=');
    append_form(out, value);
  }
  return out;
}

}  // namespace tess::http
