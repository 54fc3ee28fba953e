#include "range_decompress.h"

#include "not_built.h"

int run_range_decompress(const std::string&, const std::string&, const Byte_range&, bool, bool,
                         bool, bool, bool) {
  return report_not_built("--range-decompress");
}
