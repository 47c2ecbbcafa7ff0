#include "platform/page_json.hpp"

#include <cstdint>

namespace vantelo::platform {

nlohmann::json parse_page_json(std::string_view text) {
  // nlohmann reads -0 as the integer 0, dropping its sign; the state file's
  // reader, like JSON itself, takes it as the floating point -0.0. Only -0
  // gives a signed integer zero (a plain 0 reads as unsigned), so each one
  // becomes -0.0 as it is read.
  const nlohmann::json::parser_callback_t keep_negative_zero = [](int, nlohmann::json::parse_event_t event,
                                                                  nlohmann::json& parsed) {
    if (event == nlohmann::json::parse_event_t::value && parsed.is_number_integer() && !parsed.is_number_unsigned() &&
        parsed.get<std::int64_t>() == 0) {
      parsed = -0.0;
    }
    return true;
  };
  return nlohmann::json::parse(text, keep_negative_zero, false);
}

} // namespace vantelo::platform
