#include "platform/linux/page_address.hpp"

namespace vantelo::platform::gtk {
namespace {

std::string own_origin(std::string_view window_label) {
  return std::string(app_scheme) + "://" + std::string(window_label);
}

} // namespace

std::string own_page_address(std::string_view window_label, std::string_view path) {
  return own_origin(window_label) + "/" + std::string(path);
}

std::string own_page_pattern(std::string_view window_label) { return own_origin(window_label) + "/*"; }

bool is_own_page_address(std::string_view address, std::string_view window_label) {
  const std::string origin = own_origin(window_label);
  if (window_label.empty() || !address.starts_with(origin)) {
    return false;
  }
  // The host ends here; anything but a path, query or fragment (a longer host,
  // a port, a user name before "@") is another origin.
  const std::string_view rest = address.substr(origin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

} // namespace vantelo::platform::gtk
