/*
 * Builds and recognises the names of temporaries written beside a file, each tagged with sixteen
 * hex digits taken from bits the caller supplies.
 */
#include "platform/temporary_file_names.hpp"

#include "platform/hex_digit.hpp"

namespace vantelo::platform {
namespace {

constexpr std::size_t temporary_tag_digits = 16;

} // namespace

std::string unique_temporary_name(std::string_view name, std::uint64_t bits) {
  std::string tag(temporary_tag_digits, '0');
  // Digits go out lowest nibble first, so bits 0x1A give a tag starting with the digit for 10,
  // then 1, then fourteen zeros; sixteen steps use up all 64 bits.
  for (char& c : tag) {
    c = hex_digits[bits & 0xF];
    bits >>= 4;
  }
  return std::string(name) + "." + tag + ".tmp";
}

bool is_temporary_name_of(std::string_view candidate, std::string_view name) {
  if (candidate.size() <= name.size() || candidate.substr(0, name.size()) != name) {
    return false;
  }
  std::string_view rest = candidate.substr(name.size());
  if (rest == ".tmp") {
    return true;
  }
  // One dot, sixteen digits and ".tmp" make 21 bytes.
  if (rest.size() != 1 + temporary_tag_digits + 4 || rest.front() != '.' || !rest.ends_with(".tmp")) {
    return false;
  }
  rest = rest.substr(1, temporary_tag_digits);
  return rest.find_first_not_of(hex_digits) == std::string_view::npos;
}

} // namespace vantelo::platform
