// Decodes an arbitrary member with the member tester, stopped at arbitrary
// position limits, copied at some of them, the copies or their sources
// going on. Byte 0: the dictionary size (4 KiB shifted left by its low 3
// bits); bytes 1-2: the seed of the limits and of the choices; the rest is
// the member, header first.
//
// Whatever the bytes, every tester that is decoded to the end, however it
// was stopped, copied and resumed on the way, ends exactly as one decode
// from the start does: result, CRC, data position, max_rep0, input_pos.
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "fuzz_input.h"
#include "member_tester.h"
#include "tester_outcome.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Fuzz_input input(data, size);
  const uint32_t dict_size = uint32_t{4096} << (input.take_byte() & 7);
  std::minstd_rand random(uint32_t(input.take_number(2)) + 1);
  const std::string_view rest = input.rest();
  const uint8_t* const member = reinterpret_cast<const uint8_t*>(rest.data());
  const int member_size = int(rest.size());

  Member_tester reference(member, member_size, dict_size);
  const Outcome one_decode = outcome_of(reference, reference.test_decode());
  FUZZ_CHECK(one_decode.result >= 0 && one_decode.result <= 4);

  std::vector<std::unique_ptr<Member_tester>> resting;  // stopped, decoded on at the end
  auto current = std::make_unique<Member_tester>(member, member_size, dict_size);
  int result = -1;
  uint32_t limit = 0;
  while (result == -1 && limit < uint32_t(member_size) + 8) {
    limit += uint32_t(random() % 64);
    result = current->test_decode(limit);
    if (result != -1) break;
    switch (random() % 4) {
      case 0: {  // a copy goes on, its source rests
        auto copy = std::make_unique<Member_tester>(*current);
        resting.push_back(std::move(current));
        current = std::move(copy);
        break;
      }
      case 1: {  // a copy rests, its source goes on
        resting.push_back(std::make_unique<Member_tester>(*current));
        break;
      }
      case 2:  // a copy goes on, its source dies
        current = std::make_unique<Member_tester>(*current);
        break;
      default:
        break;
    }
  }
  FUZZ_CHECK((result == -1 ? finish(*current) : outcome_of(*current, result)) == one_decode);
  current.reset();
  for (const auto& t : resting) FUZZ_CHECK(finish(*t) == one_decode);
  return 0;
}
