#pragma once

// What the fixture worker's scenario helpers share: the scenario file that
// VANTELO_FIXTURE_SCENARIO names, and the JSON-lines logs written next to it.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../support/path_text.hpp"

namespace vantelo::testing {

// <test-tmp>/<folder>, created if missing.
inline std::filesystem::path scenario_dir(const std::string& folder) {
  const auto dir = std::filesystem::path(VANTELO_TEST_TMP) / folder;
  std::filesystem::create_directories(dir);
  return dir;
}

// Writes the scenario to `path` and points VANTELO_FIXTURE_SCENARIO at it for
// every child started from now on.
inline void publish_scenario(const std::filesystem::path& path, const nlohmann::json& scenario) {
  std::ofstream(path) << scenario.dump();
#ifdef _WIN32
  // The runtime's copy and the process's own block, which children inherit.
  ::_wputenv_s(L"VANTELO_FIXTURE_SCENARIO", path.c_str());
#else
  ::setenv("VANTELO_FIXTURE_SCENARIO", path.c_str(), 1);
#endif
}

// Each line of a log, parsed; none while the log does not exist.
inline std::vector<nlohmann::json> read_json_lines(const std::filesystem::path& log) {
  std::vector<nlohmann::json> out;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    out.push_back(nlohmann::json::parse(line));
  }
  return out;
}

} // namespace vantelo::testing
