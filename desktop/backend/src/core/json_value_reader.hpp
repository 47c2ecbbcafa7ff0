#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/json_reader.hpp"
#include "core/json_record.hpp"
#include "platform/result.hpp"

namespace vantelo::core::json {

// Readers over a JSON value the bridge has already parsed (command
// arguments). Same rules and messages as the text reader, without positions;
// an object holds each key once, so no duplicates arise.

// What the messages call the value: null, boolean `true`, integer `5`,
// floating point `1.5`, string "x", sequence, map.
[[nodiscard]] std::string describe_value(const nlohmann::json& value);

[[nodiscard]] Result<void> read_parsed_value(const nlohmann::json& value, std::string& out);
[[nodiscard]] Result<void> read_parsed_value(const nlohmann::json& value, bool& out);
[[nodiscard]] Result<void> read_parsed_value(const nlohmann::json& value, std::uint32_t& out);
[[nodiscard]] Result<void> read_parsed_value(const nlohmann::json& value, std::uint64_t& out);
[[nodiscard]] Result<void> read_parsed_value(const nlohmann::json& value, double& out);  // any number
[[nodiscard]] Result<void> read_parsed_value(const nlohmann::json& value, std::optional<std::uint32_t>& out);

// "name" or {"name": null}; gives the index into `names`.
[[nodiscard]] Result<std::size_t> read_parsed_variant(const nlohmann::json& value,
                                                      std::span<const std::string_view> names);

template <class Record>
struct ParsedField {
  std::string_view key;
  Result<void> (*read)(const nlohmann::json&, Record&);
};

template <auto Member>
constexpr ParsedField<typename detail::member_of<decltype(Member)>::record> parsed_field(std::string_view key) {
  using Record = typename detail::member_of<decltype(Member)>::record;
  return {key, [](const nlohmann::json& value, Record& record) { return read_parsed_value(value, record.*Member); }};
}

namespace detail {
template <const auto& Table>
constexpr auto parsed_fields() {
  return std::apply(
      [](const auto&... fields) {
        return std::array<ParsedField<table_record<Table>>, sizeof...(fields)>{
            parsed_field<std::remove_cvref_t<decltype(fields)>::member>(fields.key)...};
      },
      Table.fields);
}
} // namespace detail

// A record table's fields for read_parsed_record.
template <const auto& Table>
inline constexpr auto parsed_fields_of = detail::parsed_fields<Table>();

// A record from an object (unknown keys skipped, missing ones keep the value
// `record` holds) or a positional array no longer than the record.
template <class Record>
[[nodiscard]] Result<void> read_parsed_record(const nlohmann::json& value, std::string_view name,
                                              std::span<const ParsedField<Record>> fields, Record& record) {
  if (value.is_object()) {
    for (const auto& [key, member] : value.items()) {
      for (const auto& field : fields) {
        if (field.key == key) {
          if (auto read = field.read(member, record); !read) {
            return read;
          }
          break;
        }
      }
    }
    return {};
  }
  if (value.is_array()) {
    for (std::size_t i = 0; i < fields.size() && i < value.size(); ++i) {
      if (auto read = fields[i].read(value[i], record); !read) {
        return read;
      }
    }
    if (value.size() > fields.size()) {
      return std::unexpected("invalid length " + std::to_string(value.size()) +
                             ", expected fewer elements in array");
    }
    return {};
  }
  return std::unexpected("invalid type: " + describe_value(value) + ", expected struct " + std::string(name));
}

} // namespace vantelo::core::json
