#pragma once

#include <expected>
#include <string>
#include <utility>

namespace vantelo {

// What every operation that can fail returns: its value, or the message text
// that the page or the status line shows.
template <class T = void>
using Result = std::expected<T, std::string>;

} // namespace vantelo

// Evaluates a Result and, on failure, returns its message from the enclosing
// function; otherwise the whole expression is the result's value (nothing for
// Result<void>). An lvalue argument is left as it was; its value is copied out.
// __extension__ keeps -Wpedantic quiet about the GNU statement expression,
// which GCC and mingw-w64's GCC both accept.
#define TRY(...)                                                                                   \
  __extension__({                                                                                  \
    auto&& vantelo_try_result_ = (__VA_ARGS__);                                                    \
    if (!vantelo_try_result_) [[unlikely]] {                                                       \
      return std::unexpected(std::forward<decltype(vantelo_try_result_)>(vantelo_try_result_).error()); \
    }                                                                                              \
    *std::forward<decltype(vantelo_try_result_)>(vantelo_try_result_);                             \
  })
