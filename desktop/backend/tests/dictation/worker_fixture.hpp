#pragma once

// Scenario files for the fixture worker's one-shot runs
// (tests/fixtures/fixture_worker.py documents the keys).

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "scenario_file.hpp"

namespace vantelo::testing {

// Writes the scenario and points VANTELO_FIXTURE_SCENARIO at it for every
// child started from now on; each run's argument list is logged next to it.
class WorkerScenario {
public:
  WorkerScenario(const std::string& name, nlohmann::json scenario) {
    const auto dir = scenario_dir("worker-scenarios");
    m_path = dir / (name + ".json");
    m_log = dir / (name + ".runs");
    std::filesystem::remove(m_log);
    scenario["log"] = path_text(m_log);
    publish_scenario(m_path, scenario);
  }

  // The argument lists of the runs so far, the worker script first.
  [[nodiscard]] std::vector<std::vector<std::string>> runs() const {
    std::vector<std::vector<std::string>> out;
    for (const auto& run : read_json_lines(m_log)) {
      out.push_back(run.get<std::vector<std::string>>());
    }
    return out;
  }

private:
  std::filesystem::path m_path;
  std::filesystem::path m_log;
};

// Arguments after the worker script's path, as the worker sees them.
inline std::vector<std::string> after_script(std::vector<std::string> run) {
  if (!run.empty()) {
    run.erase(run.begin());
  }
  return run;
}

// The error of a result, or "<succeeded>".
template <class Result>
std::string error_text(const Result& result) {
  return result ? std::string("<succeeded>") : result.error();
}

} // namespace vantelo::testing
