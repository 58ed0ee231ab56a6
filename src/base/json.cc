#include "base/json.h"

namespace tess {

Result<Json> parse_json(std::string_view text) {
  bool too_deep = false;
  // The parser itself keeps its own stack, so the depth is seen on the way in; a level past
  // the limit is left out of the value rather than built.
  const Json::parser_callback_t depth_check = [&too_deep](int depth, Json::parse_event_t event,
                                                          Json&) {
    if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
        depth >= kMaxJsonDepth) {
      too_deep = true;
      return false;
    }
    return !too_deep;
  };
  Json value = Json::parse(text, depth_check, /*allow_exceptions=*/false);
  if (too_deep) {
    return Error::text("invalid JSON: nested deeper than " + std::to_string(kMaxJsonDepth) +
                       " levels");
  }
  if (value.is_discarded()) return Error::text("invalid JSON: the text is not a JSON document");
  return value;
}

std::string to_compact(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string to_compact(const OrderedJson& value) {
  return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

}  // namespace tess
