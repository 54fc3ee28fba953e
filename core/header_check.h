// The checks every reader makes of a member header, with the messages that
// report their failures, so that each operation words them the same.
#pragma once

#include "member_format.h"

// Null when the header passes Member_header::check(ignore_bad_dict);
// otherwise the message of the first check it fails, in the order magic,
// version, dictionary size.
const char* header_error(const Member_header& header, bool ignore_bad_dict = false);
