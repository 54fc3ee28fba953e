// The normal encoder's match search. Two- and three-byte heads remember the
// latest position of each key and find short close matches with two
// lookups; every four-byte key roots a binary search tree over the earlier
// positions, ordered by the bytes that follow them and with the newest at
// the root, so that walking it towards the current bytes meets, for each
// length, the closest position sharing that many bytes first.
// links hold two entries per cyclic position: the subtrees of the positions
// whose bytes compare below and above.
//
// A walk is a chain of dependent reads, most of them cache misses.
// Positions whose four-byte keys differ live in different trees, so the
// search walks the next position's tree too, step for step beside the
// current one, and keeps what it found for the next call: the two chains of
// misses overlap.
#include <algorithm>

#include "crc32.h"
#include "normal_encoder.h"

namespace {

// The keys of the three head tables for the bytes at d. With equal first
// bytes, equal keys imply equal second and third bytes.
struct Head_keys {
  Head_keys(const uint8_t* d, uint32_t hash4_mask) {
    uint32_t t = crc_table[d[0]] ^ d[1];
    key2 = t & 0x3FF;
    t ^= uint32_t(d[2]) << 8;
    key3 = t & 0xFFFF;
    key4 = ((crc_table[d[3]] << 5) ^ t) & hash4_mask;
  }
  uint32_t key2, key3, key4;
};

}  // namespace

// The walk down one four-byte tree. The searched position becomes the new
// root: the walk splits the old tree into the parts below and above it,
// hanging them from below_slot and above_slot.
struct LZ_encoder::Tree_walk {
  const uint8_t* data;  // the searched bytes
  int32_t* below_slot;
  int32_t* above_slot;
  Match_candidate* out;
  // Each step waits for the node just read, so a node's address takes a
  // single addition: candidate + to_node is its cyclic index, less cycle
  // when negative.
  int to_node;
  int min_pos;
  int pos1;
  int len_limit;
  int cur;
  int depth;
  int count;
  int maxlen;
  int len0;  // bytes known equal on the below side
  int len1;  // and on the above side

  // Visits the next node of tree (before[candidate] is a candidate's first
  // byte); false once the walk has ended.
  [[gnu::always_inline]] bool step(int32_t* tree, const uint8_t* before, int cycle) {
    if (cur <= min_pos || depth == 0) {
      *below_slot = 0;
      *above_slot = 0;
      return false;
    }
    --depth;
    int node = cur + to_node;
    if (node < 0) node += cycle;
    int32_t* const pair = tree + 2 * node;
    const uint8_t* const candidate = before + cur;
    int len = std::min(len0, len1);
    if (candidate[len] == data[len]) {
      ++len;
      len += equal_length(data + len, candidate + len, len_limit - len);
      if (out != nullptr && len > maxlen) {
        maxlen = len;
        out[count++] = {uint32_t(pos1 - cur - 1), len};
      }
      if (len == len_limit) {
        // Equal as far as the search looks: the new node replaces it.
        *below_slot = pair[0];
        *above_slot = pair[1];
        return false;
      }
    }
    if (candidate[len] < data[len]) {
      *below_slot = cur;
      below_slot = pair + 1;
      cur = *below_slot;
      len0 = len;
    } else {
      *above_slot = cur;
      above_slot = pair;
      cur = *above_slot;
      len1 = len;
    }
    return true;
  }
};

// Lists the head candidates at buffer index `at` (at least 4 bytes before
// stream_pos), enters `at` into the three heads and readies the walk of its
// tree, whose root goes to cyclic position `cyclic_pos`.
[[gnu::always_inline]] inline void LZ_encoder::start_search(int at, int cyclic_pos, uint32_t key2,
                                                          uint32_t key3, uint32_t key4,
                                                          Match_candidate* out, Tree_walk& walk) {
  const int len_limit = std::min(match_length_limit, stream_pos - at);
  const uint8_t* const data = buffer + at;
  const int min_pos = at > dict_size ? at - dict_size : 0;
  const int pos1 = at + 1;
  int32_t* const head2 = heads + key2;
  int32_t* const head3 = heads + two_byte_heads + key3;
  int32_t* const head4 = heads + small_heads + key4;

  int count = 0;
  int maxlen = 0;
  if (out != nullptr) {
    const int np2 = *head2, np3 = *head3;
    int np = 0, start = 0;
    if (np2 > min_pos && buffer[np2 - 1] == data[0]) {
      out[0] = {uint32_t(at - np2), 2};
      count = 1;
      start = 2;
      np = np2;
    }
    if (np2 != np3 && np3 > min_pos && buffer[np3 - 1] == data[0]) {
      out[count++] = {uint32_t(at - np3), 3};
      start = 3;
      np = np3;
    }
    maxlen = 3;
    if (count > 0) {
      const int delta = pos1 - np;
      const int len = start + equal_length(data + start, data + start - delta, len_limit - start);
      out[count - 1].length = len;
      maxlen = std::max(len, 3);
      if (len >= len_limit) out = nullptr;  // the tree is still updated
    }
  }
  *head2 = pos1;
  *head3 = pos1;
  walk.cur = *head4;
  *head4 = pos1;

  walk.data = data;
  walk.below_slot = links + 2 * cyclic_pos;
  walk.above_slot = walk.below_slot + 1;
  walk.out = out;
  walk.to_node = cyclic_pos - pos1;
  walk.min_pos = min_pos;
  walk.pos1 = pos1;
  walk.len_limit = len_limit;
  walk.depth = search_depth;
  walk.count = count;
  walk.maxlen = maxlen;
  walk.len0 = 0;
  walk.len1 = 0;
}

int LZ_encoder::collect_candidates(Match_candidate* out) {
  if (ahead_count >= 0 && ahead_position == data_position()) {
    const int count = out != nullptr ? ahead_count : 0;
    std::copy_n(ahead_candidates, count, out);
    ahead_count = -1;
    return count;
  }
  ahead_count = -1;
  if (stream_pos - pos <= 3) return 0;
  int32_t* const tree = links;
  const uint8_t* const before = buffer - 1;
  const int cycle = dict_size + 1;
  const Head_keys keys(buffer + pos, hash4_mask);
  Tree_walk walk;
  start_search(pos, link_pos, keys.key2, keys.key3, keys.key4, out, walk);

  // The next position too, unless the window slides before it or it shares
  // the tree. Its heads were fetched one call ago; fetch those after it.
  const int next = pos + 1;
  if (next >= scan_limit || stream_pos - next <= 4) {
    while (walk.step(tree, before, cycle)) {
    }
    return walk.count;
  }
  const Head_keys next_keys(buffer + next, hash4_mask);
  for (int at = next + 1; at <= next + 2 && stream_pos - at > 3; ++at) {
    const Head_keys keys_after(buffer + at, hash4_mask);
    __builtin_prefetch(heads + two_byte_heads + keys_after.key3);
    __builtin_prefetch(heads + small_heads + keys_after.key4);
  }
  if (next_keys.key4 == keys.key4) {
    while (walk.step(tree, before, cycle)) {
    }
    return walk.count;
  }
  Tree_walk ahead;
  start_search(next, link_pos == dict_size ? 0 : link_pos + 1, next_keys.key2, next_keys.key3,
               next_keys.key4, ahead_candidates, ahead);
  // The next position's node replaces that of the position a dictionary
  // size behind the current one, which the current walk may still visit: it
  // is written once both walks are done.
  int32_t* const next_node = ahead.below_slot;
  int32_t next_pair[2];
  ahead.below_slot = next_pair;
  ahead.above_slot = next_pair + 1;
  bool walking = true, walking_ahead = true;
  while (walking && walking_ahead) {
    walking = walk.step(tree, before, cycle);
    walking_ahead = ahead.step(tree, before, cycle);
  }
  while (walking) walking = walk.step(tree, before, cycle);
  while (walking_ahead) walking_ahead = ahead.step(tree, before, cycle);
  next_node[0] = next_pair[0];
  next_node[1] = next_pair[1];
  ahead_count = ahead.count;
  ahead_position = data_position() + 1;
  return walk.count;
}
