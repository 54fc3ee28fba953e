#include "repair.h"

#include "not_built.h"

int run_repair(const std::string&, const std::string&, bool, char) {
  return report_not_built("--repair");
}
