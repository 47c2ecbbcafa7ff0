#pragma once

#include <string>
#include <string_view>

namespace vantelo::platform {

[[nodiscard]] bool is_ascii(std::string_view bytes);

// A JSON text that reads back as the same value, in ASCII alone: each
// character beyond ASCII (which JSON has only inside strings) becomes its \u
// escape, a surrogate pair above U+FFFF, and each maximal piece that is not
// UTF-8 becomes U+FFFD, as a UTF-8 reader takes it. Written into out, which is
// emptied first and keeps its capacity.
void write_ascii_json(std::string& out, std::string_view json_text);

} // namespace vantelo::platform
