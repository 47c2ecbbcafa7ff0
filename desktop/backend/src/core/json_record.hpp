#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "core/json_reader.hpp"
#include "core/json_writer.hpp"

namespace vantelo::core::json {

// A record's fields, each a member and its key, in declaration order. This one
// table gives the record its text reader, its reader of parsed command
// arguments and its writer, so the three never disagree on a key or its order.
//
//   constexpr auto health_table = record_table<EngineHealth>(
//       "EngineHealth", Missing::fail, member<&EngineHealth::status>("status"), ...);
//   read_document(text, description_of<health_table>);
//   write_record(out, health_table, health);

template <auto Member>
struct MemberField {
  static constexpr auto member = Member;
  std::string_view key;
  Presence presence = Presence::required;
};

template <auto Member>
constexpr MemberField<Member> member(std::string_view key, Presence presence = Presence::required) {
  return {key, presence};
}

template <class Record, class... Fields>
struct RecordTable {
  using record = Record;
  std::string_view name;  // "Settings": the messages say "struct Settings"
  Missing missing;
  std::tuple<Fields...> fields;
};

template <class Record, class... Fields>
constexpr RecordTable<Record, Fields...> record_table(std::string_view name, Missing missing, Fields... fields) {
  return {name, missing, std::tuple<Fields...>(fields...)};
}

namespace detail {

template <const auto& Table>
using table_record = typename std::remove_cvref_t<decltype(Table)>::record;

template <const auto& Table>
constexpr auto text_fields() {
  return std::apply(
      [](const auto&... fields) {
        return std::array<Field<table_record<Table>>, sizeof...(fields)>{
            field<std::remove_cvref_t<decltype(fields)>::member>(fields.key, fields.presence)...};
      },
      Table.fields);
}

template <const auto& Table>
inline constexpr auto text_fields_of = text_fields<Table>();

} // namespace detail

// The text reader's description of a table's record.
template <const auto& Table>
inline constexpr RecordDescription<detail::table_record<Table>> description_of{
    Table.name, detail::text_fields_of<Table>, Table.missing};

// Value writers for field types; records add their own overloads, found by
// argument-dependent lookup.
inline void write_value(JsonWriter& out, std::string_view text) { out.string(text); }
inline void write_value(JsonWriter& out, bool value) { out.boolean(value); }
inline void write_value(JsonWriter& out, std::uint32_t value) { out.unsigned_integer(value); }
inline void write_value(JsonWriter& out, std::uint64_t value) { out.unsigned_integer(value); }
inline void write_value(JsonWriter& out, double value) { out.number(value); }

template <class T>
void write_value(JsonWriter& out, const std::optional<T>& value) {
  if (value) {
    write_value(out, *value);
  } else {
    out.null();
  }
}

template <class T>
void write_value(JsonWriter& out, const std::vector<T>& values) {
  out.begin_array();
  for (const T& value : values) {
    write_value(out, value);
  }
  out.end_array();
}

// The record as an object: every key of the table, in its order. The table is
// a constant, so this unrolls into the same calls a hand-written writer makes.
template <class Record, class... Fields>
void write_record(JsonWriter& out, const RecordTable<Record, Fields...>& table, const Record& record) {
  out.begin_object();
  std::apply(
      [&](const auto&... fields) {
        ((out.key(fields.key), write_value(out, record.*(std::remove_cvref_t<decltype(fields)>::member))), ...);
      },
      table.fields);
  out.end_object();
}

} // namespace vantelo::core::json
