#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

namespace vantelo::shell::testing {

// A stand-in for xdg-open, put first on PATH, that writes down the number of
// its arguments and each argument on a line of its own.
class FakeXdgOpen {
public:
  explicit FakeXdgOpen(const std::filesystem::path& dir) : m_record(dir / "opened.txt") {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "bin");
    const auto script = dir / "bin" / "xdg-open";
    std::ofstream(script) << "#!/bin/sh\n"
                             "out=\"$(dirname \"$0\")/../opened.txt\"\n"
                             "{ echo \"$#\"; for a in \"$@\"; do echo \"$a\"; done; } >\"$out.tmp\" && mv \"$out.tmp\" \"$out\"\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    m_old_path = std::getenv("PATH");
    ::setenv("PATH", ((dir / "bin").string() + ":" + m_old_path).c_str(), 1);
  }
  ~FakeXdgOpen() { ::setenv("PATH", m_old_path.c_str(), 1); }
  FakeXdgOpen(const FakeXdgOpen&) = delete;
  FakeXdgOpen& operator=(const FakeXdgOpen&) = delete;

  [[nodiscard]] bool ran() const { return std::filesystem::exists(m_record); }

  // What it was given, once it has run (it runs detached), or nothing by the bound.
  [[nodiscard]] std::optional<std::string> arguments(std::chrono::seconds bound = std::chrono::seconds(30)) const {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < deadline) {
      if (ran()) {
        std::ifstream in(m_record);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
  }

private:
  std::filesystem::path m_record;
  std::string m_old_path;
};

} // namespace vantelo::shell::testing
