#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vantelo::core::json {

// Builds one JSON text in a growing buffer. Keys are written in the order they
// are given; the caller gives every key of a record, in declaration order.
//
//   JsonWriter out(JsonWriter::Layout::pretty);
//   out.begin_object();
//   out.key("status");
//   out.string("idle");
//   out.end_object();
//   std::string text = out.take();   // "{\n  \"status\": \"idle\"\n}"
//
// Compact: no whitespace at all. Pretty: two spaces per level, ": " after a
// key, "{}" and "[]" for empty containers, no line feed at the end.
//
// A writer over a caller's buffer empties it and writes into it, keeping its
// capacity: a buffer kept from one large text to the next is neither grown
// again nor backed by fresh memory pages.
class JsonWriter {
public:
  enum class Layout { compact, pretty };

  explicit JsonWriter(Layout layout = Layout::compact);
  JsonWriter(std::string& buffer, Layout layout);
  JsonWriter(const JsonWriter&) = delete;
  JsonWriter& operator=(const JsonWriter&) = delete;

  // Room for at least this many bytes, so a text of a size known from before
  // is written without growing the buffer step by step.
  void reserve(std::size_t bytes) { m_out.reserve(bytes); }

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // The key of the next value, which must follow.
  void key(std::string_view name);

  void string(std::string_view text);
  void unsigned_integer(std::uint64_t value);
  void signed_integer(std::int64_t value);
  // Shortest text that reads back as the same value; null when not finite.
  void number(double value);
  void boolean(bool value);
  void null();

  // The text so far, in the buffer it is written to.
  [[nodiscard]] std::string_view text() const { return m_out; }
  [[nodiscard]] std::string take();

private:
  void begin_value();
  void open(char bracket);
  void close(char bracket);
  void new_line();

  Layout m_layout;
  std::string m_own;
  std::string& m_out;
  std::vector<bool> m_container_has_items;  // one per open container
  bool m_after_key = false;
};

// Appends text as a JSON string: quotation mark and reverse solidus escaped,
// \b \t \n \f \r for those controls, \u00xx (lower-case hex) for the other
// controls below U+0020, every other byte as it is.
void append_string(std::string& out, std::string_view text);

// The shortest digits that read back as the same finite value, laid out as
// "1.5", "1800.0", "0.0001", "1e-7", "1.234e21" (always valid JSON).
[[nodiscard]] std::string format_double(double value);

} // namespace vantelo::core::json
