#include "core/run.hpp"

int main() {
  vantelo::core::run();
  return 0;
}
