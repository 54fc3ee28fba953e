#include "debug_ops.h"

#include "not_built.h"

int run_debug_decompress(const std::string&, const Byte_patch&, bool show_packets) {
  return report_not_built(show_packets ? "--show-packets" : "--debug-decompress");
}

int run_debug_delay(const std::string&, const Byte_range&, char) {
  return report_not_built("--debug-delay");
}

int run_debug_repair(const std::string&, const Byte_patch&, char) {
  return report_not_built("--debug-repair");
}
