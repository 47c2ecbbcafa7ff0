#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace vantelo::core::json {

// Moves a read value into `out`, or passes the failure on.
template <class T, class U>
[[nodiscard]] Result<void> store(Result<T> read, U& out) {
  out = static_cast<U>(TRY(std::move(read)));
  return {};
}

// A strict pull parser over one JSON text. Every failure text ends with
// " at line {} column {}": the line counted from 1, the column being the bytes
// of that line read up to and including the byte where reading stopped.
//
// Records are read through a description of their fields:
//
//   struct Reply { std::string status; std::optional<std::uint32_t> device; };
//   constexpr Field<Reply> reply_fields[] = {
//       field<&Reply::status>("status"),
//       field<&Reply::device>("device", Presence::optional),
//   };
//   constexpr RecordDescription<Reply> reply_description{"Reply", reply_fields, Missing::fail};
//   Result<Reply> reply = read_document(text, reply_description);
//
// A record type nested in another gets a read_value overload in its own
// namespace that calls read_record (see snapshot_json.cpp).
class TextReader {
public:
  explicit TextReader(std::string_view text) : m_text(text) {}

  // How many bytes of the text are not read yet.
  [[nodiscard]] std::size_t remaining() const { return m_text.size() - m_index; }

  // The message with the position after the last byte read, or including the
  // next byte (a "peek" position).
  [[nodiscard]] std::string error(std::string_view message) const;
  [[nodiscard]] std::string peek_error(std::string_view message) const;

  // Skips whitespace; the next byte, without taking it, or nothing at the end.
  [[nodiscard]] std::optional<char> peek_non_whitespace();
  void advance() { ++m_index; }

  // Scalars, each one whole value at the current position. `expected` names
  // the wanted value in "invalid type: {}, expected {}" messages.
  [[nodiscard]] Result<std::string> read_string(std::string_view expected = "a string");
  [[nodiscard]] Result<bool> read_bool(std::string_view expected = "a boolean");
  [[nodiscard]] Result<std::uint32_t> read_u32();
  [[nodiscard]] Result<std::uint64_t> read_u64();
  [[nodiscard]] Result<double> read_f64();  // integers too
  // True (and the null taken) when the next value is null.
  [[nodiscard]] Result<bool> read_null_if_present();
  // An enumeration without data: "name" or {"name": null}. Gives the index
  // into `names`.
  [[nodiscard]] Result<std::size_t> read_variant(std::span<const std::string_view> names);
  // Passes over one well-formed value of any size and depth without building it.
  [[nodiscard]] Result<void> skip_value();
  // Only whitespace may follow the document.
  [[nodiscard]] Result<void> finish();

  // Containers. begin_record takes "{" or "[" and says which, begin_array
  // only "["; any other value fails with "invalid type: {}, expected {expected}".
  enum class Container { object, array };
  [[nodiscard]] Result<Container> begin_record(std::string_view expected);
  [[nodiscard]] Result<void> begin_array(std::string_view expected);
  // The next key, or nothing at the closing brace (not taken yet). Call
  // read_colon before reading or skipping the value.
  [[nodiscard]] Result<std::optional<std::string>> next_key(bool& first);
  [[nodiscard]] Result<void> read_colon();
  // True when another element follows, false at the closing bracket (not taken yet).
  [[nodiscard]] Result<bool> next_element(bool& first);
  // Take the closing brace / bracket; an array with more elements than its
  // reader wanted fails with "trailing characters".
  void end_object();
  [[nodiscard]] Result<void> end_array();

private:
  struct Number;
  struct NumberToken;
  [[nodiscard]] std::string position_suffix(std::size_t index) const;
  // The syntax of a number only; parse_number converts it too.
  [[nodiscard]] Result<NumberToken> scan_number();
  [[nodiscard]] Result<Number> parse_number();
  // A number value; any other value fails as "invalid type: {}, expected {expected}".
  [[nodiscard]] Result<Number> read_number(std::string_view expected);
  [[nodiscard]] Result<std::string> parse_string_body(bool keep);
  [[nodiscard]] Result<void> parse_unicode_escape(std::string& out, bool keep);
  [[nodiscard]] Result<std::uint16_t> parse_hex4();
  [[nodiscard]] Result<void> parse_literal(std::string_view rest);
  // null, true or false, from the byte at hand ('n', 't' or 'f').
  [[nodiscard]] Result<void> parse_keyword();
  // Takes the "," before an element or member (none before the first); gives
  // the byte that starts it, or nothing at `closing` (not taken yet).
  [[nodiscard]] Result<std::optional<char>> next_member(bool& first, char closing);
  [[nodiscard]] std::string invalid_type(std::string_view expected);
  template <class Unsigned>
  [[nodiscard]] Result<Unsigned> read_unsigned(std::string_view name, std::uint64_t max);

  std::string_view m_text;
  std::size_t m_index = 0;
};

// How the object form treats a key that does not occur, when the record has
// no defaults (Missing::fail): a required one fails with "missing field `{}`",
// an optional one keeps its empty value.
enum class Presence { required, optional };

// What an absent key, or a positional array that ends early, means.
enum class Missing {
  take_defaults,  // the field keeps the value it had (the record's default)
  fail,           // "missing field `{}`" / "invalid length {}, expected struct X with N elements"
};

template <class Record>
struct Field {
  std::string_view key;
  Result<void> (*read)(TextReader&, Record&);
  Presence presence = Presence::required;
};

template <class Record>
struct RecordDescription {
  std::string_view name;  // "Settings": the messages say "struct Settings"
  std::span<const Field<Record>> fields;
  Missing missing = Missing::take_defaults;
};

// Value readers for field types; records add their own overloads.
[[nodiscard]] Result<void> read_value(TextReader& reader, std::string& value);
[[nodiscard]] Result<void> read_value(TextReader& reader, bool& value);
[[nodiscard]] Result<void> read_value(TextReader& reader, std::uint32_t& value);
[[nodiscard]] Result<void> read_value(TextReader& reader, std::uint64_t& value);
[[nodiscard]] Result<void> read_value(TextReader& reader, double& value);
template <class T>
[[nodiscard]] Result<void> read_value(TextReader& reader, std::optional<T>& value);
template <class T>
[[nodiscard]] Result<void> read_value(TextReader& reader, std::vector<T>& values);

namespace detail {
template <class M>
struct member_of;
template <class R, class V>
struct member_of<V R::*> {
  using record = R;
};
[[nodiscard]] std::string duplicate_field(TextReader& reader, std::string_view key);
[[nodiscard]] std::string missing_field(const TextReader& reader, std::string_view key);
// A text as the messages quote it: string "x" with quotes and controls escaped.
[[nodiscard]] std::string quote_for_message(std::string_view text);
// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
[[nodiscard]] std::string list_variants(std::span<const std::string_view> names);
[[nodiscard]] std::string invalid_length(const TextReader& reader, std::size_t length, std::string_view name,
                                         std::size_t fields);
} // namespace detail

// A field read by the read_value overload of its member's type.
template <auto Member>
constexpr Field<typename detail::member_of<decltype(Member)>::record> field(std::string_view key,
                                                                            Presence presence = Presence::required) {
  using Record = typename detail::member_of<decltype(Member)>::record;
  return {key, [](TextReader& reader, Record& record) { return read_value(reader, record.*Member); }, presence};
}

// Reads one record, object or positional array, into `record`, which holds the
// defaults on entry. Keys are matched byte for byte; unknown keys are skipped.
template <class Record>
[[nodiscard]] Result<void> read_record(TextReader& reader, const RecordDescription<Record>& description,
                                       Record& record) {
  const std::string expected = "struct " + std::string(description.name);
  auto container = TRY(reader.begin_record(expected));
  const auto& fields = description.fields;
  bool first = true;
  if (container == TextReader::Container::array) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      auto more = TRY(reader.next_element(first));
      if (!more) {
        if (description.missing == Missing::fail) {
          static_cast<void>(reader.end_array());  // takes the "]" the message points past
          return std::unexpected(detail::invalid_length(reader, i, description.name, fields.size()));
        }
        break;
      }
      if (auto read = fields[i].read(reader, record); !read) {
        return read;
      }
    }
    return reader.end_array();
  }

  std::vector<bool> seen(fields.size(), false);
  for (;;) {
    auto key = TRY(reader.next_key(first));
    if (!key) {
      break;
    }
    std::size_t index = 0;
    while (index < fields.size() && fields[index].key != *key) {
      ++index;
    }
    if (index < fields.size() && seen[index]) {
      return std::unexpected(detail::duplicate_field(reader, *key));
    }
    if (auto colon = reader.read_colon(); !colon) {
      return colon;
    }
    if (index == fields.size()) {
      if (auto skipped = reader.skip_value(); !skipped) {
        return skipped;
      }
      continue;
    }
    seen[index] = true;
    if (auto read = fields[index].read(reader, record); !read) {
      return read;
    }
  }
  reader.end_object();
  if (description.missing == Missing::fail) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (!seen[i] && fields[i].presence == Presence::required) {
        return std::unexpected(detail::missing_field(reader, fields[i].key));
      }
    }
  }
  return {};
}

// Reads a whole text as one record: whitespace around it, nothing else.
template <class Record>
[[nodiscard]] Result<Record> read_document(std::string_view text, const RecordDescription<Record>& description,
                                           Record record = {}) {
  TextReader reader(text);
  TRY(read_record(reader, description, record));
  TRY(reader.finish());
  return record;
}

template <class T>
Result<void> read_value(TextReader& reader, std::optional<T>& value) {
  auto null = TRY(reader.read_null_if_present());
  if (null) {
    value.reset();
    return {};
  }
  T inner{};
  if (auto read = read_value(reader, inner); !read) {
    return read;
  }
  value = std::move(inner);
  return {};
}

template <class T>
Result<void> read_value(TextReader& reader, std::vector<T>& values) {
  if (auto opened = reader.begin_array("a sequence"); !opened) {
    return opened;
  }
  values.clear();
  bool first = true;
  for (;;) {
    auto more = TRY(reader.next_element(first));
    if (!more) {
      break;
    }
    T element{};
    if (auto read = read_value(reader, element); !read) {
      return read;
    }
    values.push_back(std::move(element));
  }
  return reader.end_array();
}

} // namespace vantelo::core::json
