#include "dump_strip.h"

#include "not_built.h"

int run_dump_or_strip(const std::vector<std::string>&, const std::string&,
                      const Member_selection&, bool, bool, bool, bool, bool strip) {
  return report_not_built(strip ? "--strip" : "--dump");
}
