#include "merge.h"

#include "not_built.h"

int run_merge(const std::vector<std::string>&, const std::string&, bool, char) {
  return report_not_built("--merge");
}
