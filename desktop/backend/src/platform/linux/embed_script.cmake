# Writes INPUT's bytes into OUTPUT, a header defining NAME as a constant
# std::string_view of them: a script kept as a file of its own, built into
# the program.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
set(lines "")
set(at 0)
while(at LESS hex_length)
  string(SUBSTRING "${hex}" ${at} 32 row)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," row "${row}")
  string(APPEND lines "  ${row}\n")
  math(EXPR at "${at} + 32")
endwhile()
get_filename_component(source_name "${INPUT}" NAME)
file(WRITE "${OUTPUT}.new" "// Generated from ${source_name} at build time.
#pragma once

#include <string_view>

namespace vantelo::platform::gtk {

inline constexpr char ${NAME}_bytes[] = {
${lines}};
inline constexpr std::string_view ${NAME}(${NAME}_bytes, sizeof ${NAME}_bytes);

} // namespace vantelo::platform::gtk
")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
