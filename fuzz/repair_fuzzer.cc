// Runs the single-byte repair over an arbitrary member held in memory: the
// dictionary-size repair, then a search over a few positions. First byte:
// the lowest position searched (from 7); second: how many positions above
// it (at most 8); the rest is the member.
//
// Whatever the bytes, nothing crashes, and the member comes back either as
// it was or changed in exactly the one byte reported, in the positions
// searched, and then decoding to a good end (a rewritten dictionary size
// is a valid one). The work is bounded: members
// of at most 512 bytes, at most 8 positions of 255 trials each, and
// dictionaries of at most 16 MiB from the header.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "dictionary_limit.h"
#include "fuzz_input.h"
#include "member_format.h"
#include "messages.h"
#include "repair_search.h"

namespace {

constexpr size_t largest_member = 512;
constexpr int most_positions = 8;

std::vector<size_t> differences(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  std::vector<size_t> at;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) at.push_back(i);
  return at;
}

bool decodes(std::vector<uint8_t>& member) {
  const auto master = prepare_master(member.data(), int(member.size()), 0,
                                     decode_dict_size(member[5]));
  return master && master->test_copy(nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Fuzz_input input(data, size);
  const int min_pos = 7 + input.take_byte();
  const int positions = input.take_byte() % most_positions;
  const std::string_view rest = input.rest();
  if (rest.size() < size_t(min_member_size) || rest.size() > largest_member) return -1;
  const std::vector<uint8_t> original(rest.begin(), rest.end());
  if (decode_dict_size(original[5]) > largest_fuzzed_dictionary) return -1;
  verbosity_level = -1;
  const int member_size = int(original.size());
  // The searches of repair never start past the member's last byte.
  const int max_pos = std::min(min_pos + positions, member_size - 1);

  std::vector<uint8_t> member = original;
  if (repair_dictionary_size(member.data(), member_size) == 5) {
    FUZZ_CHECK(differences(member, original) == std::vector<size_t>{5});
    FUZZ_CHECK(is_valid_dict_size(decode_dict_size(member[5])));
    return 0;
  }
  FUZZ_CHECK(member == original);
  const int pos = repair_by_search(0, member_size, member.data(), min_pos, max_pos,
                                   decode_dict_size(original[5]), '\n', 1);
  // Workers find what the search in turn finds, and change the same byte.
  std::vector<uint8_t> threaded = original;
  FUZZ_CHECK(repair_by_search(0, member_size, threaded.data(), min_pos, max_pos,
                              decode_dict_size(original[5]), '\n', 3) == pos);
  FUZZ_CHECK(threaded == member);
  if (pos <= 0) {
    FUZZ_CHECK(member == original);
    return 0;
  }
  FUZZ_CHECK(pos >= min_pos && pos <= max_pos);
  FUZZ_CHECK(differences(member, original) == std::vector<size_t>{size_t(pos)});
  FUZZ_CHECK(decodes(member));
  return 0;
}
