#pragma once

// Helpers of the tests that run the fixture worker one shot at a time.

#include <string>
#include <vector>

#include "scenario_file.hpp"

namespace vantelo::testing {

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
