#pragma once

// Scenario files for the fixture worker's recorder-daemon mode
// (tests/fixtures/fixture_daemon.py documents the keys).

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vantelo::testing {

// Writes the scenario and points VANTELO_FIXTURE_SCENARIO at it for every
// child started from now on. Requests the daemon reads are logged next to it.
class RecorderScenario {
public:
  RecorderScenario(const std::string& name, nlohmann::json scenario) {
    const auto dir = std::filesystem::path(VANTELO_TEST_TMP) / "recorder-scenarios";
    std::filesystem::create_directories(dir);
    m_path = dir / (name + ".json");
    m_log = dir / (name + ".requests");
    m_runs = dir / (name + ".runs");
    std::filesystem::remove(m_path.string() + ".daemon-starts");
    std::filesystem::remove(m_log);
    std::filesystem::remove(m_runs);
    scenario["recorder_daemon"]["log"] = m_log.string();
    scenario["log"] = m_runs.string();
    std::ofstream(m_path) << scenario.dump();
    ::setenv("VANTELO_FIXTURE_SCENARIO", m_path.c_str(), 1);
  }

  // The request lines read so far, each with the number of the daemon run
  // (from 0) that read it.
  [[nodiscard]] std::vector<std::pair<int, std::string>> requests() const {
    std::vector<std::pair<int, std::string>> out;
    std::ifstream in(m_log);
    for (std::string line; std::getline(in, line);) {
      const auto entry = nlohmann::json::parse(line);
      out.emplace_back(entry["start"].get<int>(), entry["line"].get<std::string>());
    }
    return out;
  }

  // The sub-command of each one-shot worker run so far.
  [[nodiscard]] std::vector<std::string> worker_runs() const {
    std::vector<std::string> out;
    std::ifstream in(m_runs);
    for (std::string line; std::getline(in, line);) {
      out.push_back(nlohmann::json::parse(line).at(1).get<std::string>());
    }
    return out;
  }

  [[nodiscard]] const std::filesystem::path& path() const { return m_path; }

private:
  std::filesystem::path m_path;
  std::filesystem::path m_log;
  std::filesystem::path m_runs;
};

} // namespace vantelo::testing
