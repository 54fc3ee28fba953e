// The test whether a member decodes to a good end, run on a worker of its
// own from a copy of the member's bytes, for a caller that goes on
// meanwhile and says nothing before the test has passed: debug-repair
// tests the member as it is beside the search for its changed byte.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "job_beside.h"

class Member_test_beside {
 public:
  Member_test_beside(const uint8_t* member, int member_size);

  // Whether the member decodes to a good end, its dictionary size valid;
  // nullopt while the test runs, unless `wait`.
  std::optional<bool> intact(bool wait) { return test.result(wait); }

 private:
  const std::vector<uint8_t> bytes;
  Job_beside<bool> test;  // last: its worker uses the bytes
};
