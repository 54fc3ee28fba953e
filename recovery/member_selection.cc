#include "member_selection.h"

#include <cstdlib>

#include "not_built.h"

void parse_member_selection(Member_selection&, const char*) {
  std::exit(report_not_built("member lists"));
}
