/*
 * Builds the application context: fixed window and app settings, package info with a checked
 * semantic version, the default icon, embedded assets and the window capability.
 * create_app_context runs the building body on a thread of its own with a chosen stack size and
 * joins it. It ends the process with code 101 if the thread cannot start or the body fails. The
 * version parser and URL check only accept or reject text.
 */
#include "shell/app_context.hpp"

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>

#include "platform/thread.hpp"
#include "shell/capability.hpp"
#include "shell/default_icon.hpp"

namespace vantelo::shell {
namespace {

// Where a development build would load the page from; the built program only
// keeps it.
constexpr std::string_view development_url = "http://localhost:5173";

// An empty string is false, so an empty number or port is rejected.
bool is_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

bool is_identifier(std::string_view text) {
  return !text.empty() &&
         text.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-") == std::string_view::npos;
}

// A leading zero is refused unless the number is a lone 0, so "07" fails while "0" gives 0.
// from_chars then rejects values past the 64-bit range.
Result<std::uint64_t> parse_number(std::string_view text, std::string_view whole) {
  if (!is_digits(text) || (text.size() > 1 && text.front() == '0')) {
    return std::unexpected("invalid semantic version " + std::string(whole));
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) {
    return std::unexpected("invalid semantic version " + std::string(whole));
  }
  return value;
}

// Dot-separated identifiers; numeric ones of a pre-release have no leading zero.
bool valid_identifiers(std::string_view text, bool numeric_rule) {
  // Every dot-separated part is checked, so "a..b" and a leading or trailing dot fail on the empty
  // part.
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = text.find('.', start);
    const std::string_view part = text.substr(start, dot == std::string_view::npos ? dot : dot - start);
    // With numeric_rule, "rc.01" fails on "01", while "rc.0" and "rc.0a" pass.
    if (!is_identifier(part) || (numeric_rule && is_digits(part) && part.size() > 1 && part.front() == '0')) {
      return false;
    }
    if (dot == std::string_view::npos) {
      return true;
    }
    start = dot + 1;
  }
}

// scheme "://" authority [path]; enough to tell a usable address from a typo.
Result<void> check_url(std::string_view text) {
  // The first "://" splits the scheme from the rest. The scheme must start with a letter and may
  // hold only lowercase letters, digits, '+', '.' or '-'.
  const std::size_t colon = text.find("://");
  const std::string_view scheme = text.substr(0, colon);
  const bool scheme_ok = colon != std::string_view::npos && !scheme.empty() &&
                         std::isalpha(static_cast<unsigned char>(scheme.front())) != 0 &&
                         scheme.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789+.-") == std::string_view::npos;
  if (!scheme_ok) {
    return std::unexpected("invalid URL " + std::string(text) + ": relative URL without a base");
  }
  std::string_view authority = text.substr(colon + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  const std::size_t port_colon = authority.rfind(':');
  const std::string_view host = authority.substr(0, port_colon);
  if (host.empty()) {
    return std::unexpected("invalid URL " + std::string(text) + ": empty host");
  }
  if (port_colon != std::string_view::npos) {
    const std::string_view port = authority.substr(port_colon + 1);
    unsigned value = 0;
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
    // The port must be all digits and at most 65535; "host:" fails on its empty port.
    if (!is_digits(port) || error != std::errc() || end != port.data() + port.size() || value > 65535) {
      return std::unexpected("invalid URL " + std::string(text) + ": invalid port number");
    }
  }
  return {};
}

platform::WindowConfig main_window() {
  platform::WindowConfig window;
  window.label = "main";
  window.start_path = "index.html";
  window.title = std::string(product_name);
  window.width = 1380;
  window.height = 940;
  window.min_width = 1100;
  window.min_height = 760;
  return window;
}

platform::AppConfig app_config() {
  platform::AppConfig config;
  config.product_name = std::string(product_name);
  config.version = std::string(app_version);
  config.identifier = std::string(app_identifier);
  config.windows.push_back(main_window());
  config.front_end_dist = "../dist";
  config.development_url_text = std::string(development_url);
  config.packaging_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                            "icons/icon.ico"};
  return config;
}

[[noreturn]] void fatal(const std::string& message) {
  std::cerr << message << '\n';
  std::exit(101);
}

} // namespace

// The build part after the first '+' is cut off first, then the pre-release after the first '-' of
// what is left. So "1.0.0-rc.1+exp-2" gives build "exp-2" and pre-release "rc.1".
Result<platform::SemanticVersion> parse_semantic_version(std::string_view text) {
  const std::string_view whole = text;
  platform::SemanticVersion version;
  if (const std::size_t plus = text.find('+'); plus != std::string_view::npos) {
    version.build = std::string(text.substr(plus + 1));
    if (!valid_identifiers(version.build, false)) {
      return std::unexpected("invalid semantic version " + std::string(whole));
    }
    text = text.substr(0, plus);
  }
  if (const std::size_t dash = text.find('-'); dash != std::string_view::npos) {
    version.pre_release = std::string(text.substr(dash + 1));
    if (!valid_identifiers(version.pre_release, true)) {
      return std::unexpected("invalid semantic version " + std::string(whole));
    }
    text = text.substr(0, dash);
  }
  const std::size_t first = text.find('.');
  const std::size_t second = first == std::string_view::npos ? first : text.find('.', first + 1);
  if (second == std::string_view::npos) {
    return std::unexpected("invalid semantic version " + std::string(whole));
  }
  auto major = parse_number(text.substr(0, first), whole);
  auto minor = parse_number(text.substr(first + 1, second - first - 1), whole);
  auto patch = parse_number(text.substr(second + 1), whole);
  if (!major || !minor || !patch) {
    return std::unexpected("invalid semantic version " + std::string(whole));
  }
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

Result<AppContext> build_app_context(EmbeddedAssetTable table) {
  AppContext context;
  context.config = app_config();
  // The development address and the version constant are both checked here; either failing returns
  // its error instead of a context.
  TRY(check_url(context.config.development_url_text));
  auto version = TRY(parse_semantic_version(app_version));
  context.package_info = platform::PackageInfo{std::string(product_name), version, std::string(package_name),
                                               "ornby", "Local dictation with global hot keys"};
  context.default_window_icon = platform::RgbaImage{default_window_icon_rgba(), default_icon_side, default_icon_side};
  context.assets = std::make_unique<EmbeddedAssetTable>(table);
  context.access = resolve_window_capability();
  return context;
}

Result<AppContext> run_context_thread(EmbeddedAssetTable table) {
  return build_app_context(table);
}

AppContext create_app_context(EmbeddedAssetTable table, ContextThreadOptions options) {
  std::optional<Result<AppContext>> result;
  // The body writes result in this frame, which the join keeps alive. A failing body prints its
  // error on the new thread before the exit below.
  auto ran = platform::run_thread_and_join("gen-app-context", options.stack_bytes, [&] {
    result = options.body(std::move(table));
    if (!result->has_value()) {
      std::cerr << "thread 'gen-app-context' failed: " << result->error() << '\n';
    }
  });
  if (!ran) {
    fatal("unable to create thread with 8MiB stack");
  }
  // result stays empty if the body never set it; that and an error both exit, so the returned
  // context always holds a value.
  if (!result || !result->has_value()) {
    fatal("failed to create the generated application context");
  }
  return std::move(**result);
}

} // namespace vantelo::shell
