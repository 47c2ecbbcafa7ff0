#pragma once

// Scenario files for the fixture worker, in its one-shot runs and as a
// recorder daemon (tests/fixtures/fixture_worker.py and fixture_daemon.py
// document the keys): the file that VANTELO_FIXTURE_SCENARIO names, and the
// JSON-lines logs written next to it.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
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

// Writes the scenario and points VANTELO_FIXTURE_SCENARIO at it for every
// child started from now on. Each one-shot run's argument list, and each
// request line a recorder daemon reads, is logged next to it.
class FixtureScenario {
public:
  FixtureScenario(const std::string& name, nlohmann::json scenario) {
    const auto dir = scenario_dir("scenarios");
    m_path = dir / (name + ".json");
    m_requests = dir / (name + ".requests");
    m_runs = dir / (name + ".runs");
    std::filesystem::remove(std::filesystem::path(m_path) += ".daemon-starts");
    std::filesystem::remove(m_requests);
    std::filesystem::remove(m_runs);
    scenario["recorder_daemon"]["log"] = path_text(m_requests);
    scenario["log"] = path_text(m_runs);
    publish_scenario(m_path, scenario);
  }

  // The argument lists of the one-shot runs so far, the worker script first.
  [[nodiscard]] std::vector<std::vector<std::string>> runs() const {
    std::vector<std::vector<std::string>> out;
    for (const auto& run : read_json_lines(m_runs)) {
      out.push_back(run.get<std::vector<std::string>>());
    }
    return out;
  }

  // The sub-command of each one-shot run so far.
  [[nodiscard]] std::vector<std::string> worker_runs() const {
    std::vector<std::string> out;
    for (const auto& run : read_json_lines(m_runs)) {
      out.push_back(run.at(1).get<std::string>());
    }
    return out;
  }

  // The request lines the recorder daemon read so far, each with the number of
  // the daemon run (from 0) that read it.
  [[nodiscard]] std::vector<std::pair<int, std::string>> requests() const {
    std::vector<std::pair<int, std::string>> out;
    for (const auto& entry : read_json_lines(m_requests)) {
      out.emplace_back(entry["start"].get<int>(), entry["line"].get<std::string>());
    }
    return out;
  }

  [[nodiscard]] const std::filesystem::path& path() const { return m_path; }

private:
  std::filesystem::path m_path;
  std::filesystem::path m_requests;
  std::filesystem::path m_runs;
};

} // namespace vantelo::testing
