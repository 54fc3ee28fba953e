#include "remove.h"

#include "not_built.h"

int run_remove(const std::vector<std::string>&, const Member_selection&, bool, bool, bool) {
  return report_not_built("--remove");
}
