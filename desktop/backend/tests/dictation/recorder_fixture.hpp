#pragma once

// Scenario files for the fixture worker's recorder-daemon mode
// (tests/fixtures/fixture_daemon.py documents the keys).

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "scenario_file.hpp"

namespace vantelo::testing {

// Writes the scenario and points VANTELO_FIXTURE_SCENARIO at it for every
// child started from now on. Requests the daemon reads are logged next to it.
class RecorderScenario {
public:
  RecorderScenario(const std::string& name, nlohmann::json scenario) {
    const auto dir = scenario_dir("recorder-scenarios");
    m_path = dir / (name + ".json");
    m_log = dir / (name + ".requests");
    m_runs = dir / (name + ".runs");
    std::filesystem::remove(std::filesystem::path(m_path) += ".daemon-starts");
    std::filesystem::remove(m_log);
    std::filesystem::remove(m_runs);
    scenario["recorder_daemon"]["log"] = path_text(m_log);
    scenario["log"] = path_text(m_runs);
    publish_scenario(m_path, scenario);
  }

  // The request lines read so far, each with the number of the daemon run
  // (from 0) that read it.
  [[nodiscard]] std::vector<std::pair<int, std::string>> requests() const {
    std::vector<std::pair<int, std::string>> out;
    for (const auto& entry : read_json_lines(m_log)) {
      out.emplace_back(entry["start"].get<int>(), entry["line"].get<std::string>());
    }
    return out;
  }

  // The sub-command of each one-shot worker run so far.
  [[nodiscard]] std::vector<std::string> worker_runs() const {
    std::vector<std::string> out;
    for (const auto& run : read_json_lines(m_runs)) {
      out.push_back(run.at(1).get<std::string>());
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
