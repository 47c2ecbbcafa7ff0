/*
 * Hands all work to app::run and, once it returns, ends the process with status 0.
 */
#include "app/run.hpp"

int main() {
  vantelo::app::run();
  return 0;
}
