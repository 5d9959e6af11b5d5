#include "kv/core/json_text.h"

namespace kv::core {

JsonTooDeep::JsonTooDeep()
    : nlohmann::json::exception(0, "JSON text nests deeper than 256 levels") {}

nlohmann::json parse_json_text(std::string_view text, bool ignore_comments) {
  using nlohmann::json;
  const json::parser_callback_t limit = [](int depth, json::parse_event_t event, json&) {
    if ((event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) &&
        depth >= static_cast<int>(kMaxJsonDepth)) {
      throw JsonTooDeep();
    }
    return true;
  };
  return json::parse(text, limit, true, ignore_comments);
}

}  // namespace kv::core
