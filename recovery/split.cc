#include "split.h"

#include "not_built.h"

int run_split(const std::string&, const std::string&, bool) { return report_not_built("--split"); }
