/*
 * Converts values already parsed by nlohmann::json into the program's field types, with the same
 * "invalid type" and "invalid value" messages as the text reader but without positions.
 * describe_value supplies the wording for every message. Each scalar reader checks the value's
 * kind before taking it, and both unsigned widths share one range check. read_parsed_variant
 * accepts a bare name or a one-key object whose value is null.
 */
#include "core/json_value_reader.hpp"

#include <limits>

#include "core/json_writer.hpp"

namespace vantelo::core::json {
namespace {

// Returned as a plain std::unexpected, so it converts into a Result of any value type.
std::unexpected<std::string> invalid_type(const nlohmann::json& value, std::string_view expected) {
  return std::unexpected("invalid type: " + describe_value(value) + ", expected " + std::string(expected));
}

template <class Unsigned>
Result<Unsigned> read_unsigned(const nlohmann::json& value, std::string_view name) {
  constexpr std::uint64_t max = std::numeric_limits<Unsigned>::max();
  // A stored signed integer below zero would wrap under get<std::uint64_t>, so it is kept out of
  // the range test. For example, -1 read as u32 gives "invalid value: integer `-1`, expected u32".
  const bool negative = value.is_number_integer() && !value.is_number_unsigned() && value.get<std::int64_t>() < 0;
  if (value.is_number_integer() && !negative) {
    const auto number = value.get<std::uint64_t>();
    if (number <= max) {
      return static_cast<Unsigned>(number);
    }
  }
  // Only integers that are negative or above `max` reach here, e.g. 5000000000 for u32. Floats
  // such as 1.0, strings and every other kind fail as invalid type instead.
  if (value.is_number_integer()) {
    return std::unexpected("invalid value: " + describe_value(value) + ", expected " + std::string(name));
  }
  return invalid_type(value, name);
}

} // namespace

std::string describe_value(const nlohmann::json& value) {
  switch (value.type()) {
  case nlohmann::json::value_t::null:
    return "null";
  case nlohmann::json::value_t::boolean:
    return value.get<bool>() ? "boolean `true`" : "boolean `false`";
  case nlohmann::json::value_t::number_unsigned:
    return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
  case nlohmann::json::value_t::number_integer:
    return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
  case nlohmann::json::value_t::number_float:
    return "floating point `" + format_double(value.get<double>()) + "`";
  case nlohmann::json::value_t::string:
    return "string " + detail::quote_for_message(value.get_ref<const std::string&>());
  case nlohmann::json::value_t::array:
  case nlohmann::json::value_t::binary:
    return "sequence";
  case nlohmann::json::value_t::object:
  case nlohmann::json::value_t::discarded:
    break;
  }
  // Objects and discarded values both end up here and are called "map"; binary values were already
  // named "sequence".
  return "map";
}

Result<void> read_parsed_value(const nlohmann::json& value, std::string& out) {
  if (!value.is_string()) {
    return invalid_type(value, "a string");
  }
  out = value.get<std::string>();
  return {};
}

Result<void> read_parsed_value(const nlohmann::json& value, bool& out) {
  if (!value.is_boolean()) {
    return invalid_type(value, "a boolean");
  }
  out = value.get<bool>();
  return {};
}

Result<void> read_parsed_value(const nlohmann::json& value, std::uint32_t& out) {
  return store(read_unsigned<std::uint32_t>(value, "u32"), out);
}

Result<void> read_parsed_value(const nlohmann::json& value, std::uint64_t& out) {
  return store(read_unsigned<std::uint64_t>(value, "u64"), out);
}

Result<void> read_parsed_value(const nlohmann::json& value, double& out) {
  // Every number kind is accepted, integers included; integers beyond 2^53 are rounded by the
  // conversion to double.
  if (!value.is_number()) {
    return invalid_type(value, "f64");
  }
  out = value.get<double>();
  return {};
}

Result<void> read_parsed_value(const nlohmann::json& value, std::optional<std::uint32_t>& out) {
  if (value.is_null()) {
    out.reset();
    return {};
  }
  // `out` is assigned only after the inner read succeeds, so a failing value leaves its previous
  // contents; null clears it.
  std::uint32_t inner = 0;
  if (auto read = read_parsed_value(value, inner); !read) {
    return read;
  }
  out = inner;
  return {};
}

Result<std::size_t> read_parsed_variant(const nlohmann::json& value, std::span<const std::string_view> names) {
  const nlohmann::json* unit = nullptr;
  std::string name;
  if (value.is_string()) {
    name = value.get<std::string>();
  } else if (value.is_object()) {
    // An object with no keys or several keys is rejected before any name is looked up.
    if (value.size() != 1) {
      return std::unexpected("invalid value: map, expected map with a single key");
    }
    name = value.begin().key();
    unit = &value.begin().value();
  } else {
    return invalid_type(value, "string or map");
  }

  std::size_t index = 0;
  while (index < names.size() && names[index] != name) {
    ++index;
  }
  if (index == names.size()) {
    return std::unexpected("unknown variant `" + name + "`, expected " + detail::list_variants(names));
  }
  // Checked only after the name matched, so an unknown name is reported first. For example,
  // {"fast": 1} with "fast" known fails as "invalid type: integer `1`, expected unit".
  if (unit != nullptr && !unit->is_null()) {
    return invalid_type(*unit, "unit");
  }
  return index;
}

} // namespace vantelo::core::json
