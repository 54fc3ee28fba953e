/*
 * Makes the checks one by one because Member_header::check returns a bool, which cannot tell which
 * of them failed.
 */
#include "header_check.h"

#include "messages.h"

const char* header_error(const Member_header& header, bool ignore_bad_dict) {
  if (!header.check_magic()) return "Bad magic number (file not in qorv format).";
  if (!header.check_version()) return version_unsupported_text(header.version());
  if (!ignore_bad_dict && !header.check_dict_size())
    return "Invalid dictionary size in member header.";
  return nullptr;
}
