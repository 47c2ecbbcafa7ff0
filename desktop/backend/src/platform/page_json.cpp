#include "platform/page_json.hpp"

#include <string>
#include <vector>

namespace vantelo::platform {
namespace {

bool continues_number(char c) { return (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E'; }

// Where a number is exactly "-0" (not an exponent's "e-0"): the places just
// after its zero.
std::vector<std::size_t> negative_zero_ends(std::string_view text) {
  std::vector<std::size_t> ends;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '-' && (i == 0 || (text[i - 1] != 'e' && text[i - 1] != 'E')) && i + 1 < text.size() && text[i + 1] == '0' &&
               (i + 2 == text.size() || !continues_number(text[i + 2]))) {
      ends.push_back(i + 2);
    }
  }
  return ends;
}

} // namespace

nlohmann::json parse_page_json(std::string_view text) {
  // nlohmann reads -0 as the integer 0, dropping its sign; the state file's
  // reader, like JSON itself, takes it as the floating point -0.0. Written
  // as -0.0 it reads so here too.
  const std::vector<std::size_t> ends = negative_zero_ends(text);
  if (ends.empty()) {
    return nlohmann::json::parse(text, nullptr, false);
  }
  std::string marked;
  marked.reserve(text.size() + 2 * ends.size());
  std::size_t copied = 0;
  for (const std::size_t end : ends) {
    marked.append(text.substr(copied, end - copied)).append(".0");
    copied = end;
  }
  marked.append(text.substr(copied));
  return nlohmann::json::parse(marked, nullptr, false);
}

} // namespace vantelo::platform
