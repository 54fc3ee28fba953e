#include "alone_to_qv.h"

#include "not_built.h"

int run_alone_to_qv(const std::vector<std::string>&, const Run_options&) {
  return report_not_built("--alone-to-qv");
}
