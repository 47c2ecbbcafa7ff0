#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "platform/result.hpp"
#include "platform/shell_context.hpp"
#include "shell/embedded_assets.hpp"

namespace vantelo::shell {

using platform::AppContext;

inline constexpr std::string_view product_name = "Vantelo";
inline constexpr std::string_view app_version = "0.1.0";
inline constexpr std::string_view app_identifier = "com.ornby.quillet";
inline constexpr std::string_view package_name = "corvane";
inline constexpr std::size_t context_thread_stack_bytes = 8 * 1024 * 1024;

// The whole context of the application, from constants only. A failure of one
// of its steps (the two parses) comes back as that step's fatal report.
[[nodiscard]] Result<AppContext> build_app_context(EmbeddedAssetTable table);

// The body of the context thread.
[[nodiscard]] Result<AppContext> run_context_thread(EmbeddedAssetTable table);

using ContextThreadBody = std::function<Result<AppContext>(EmbeddedAssetTable)>;
struct ContextThreadOptions {
  std::size_t stack_bytes = context_thread_stack_bytes;
  ContextThreadBody body = run_context_thread;
};

// Builds the context on a thread of its own with an 8 MiB stack and joins it at
// once. Fatal: a thread that cannot be started, or a context that could not be
// built, ends the process with exit code 101 after its message.
[[nodiscard]] AppContext create_app_context(EmbeddedAssetTable table, ContextThreadOptions options = {});

[[nodiscard]] Result<platform::SemanticVersion> parse_semantic_version(std::string_view text);

} // namespace vantelo::shell
