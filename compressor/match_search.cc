// The normal encoder's match search. Two- and three-byte heads remember the
// latest position of each key and find short close matches with two
// lookups; every four-byte key roots a binary search tree over the earlier
// positions, ordered by the bytes that follow them and with the newest at
// the root, so that walking it towards the current bytes meets, for each
// length, the closest position sharing that many bytes first.
// links hold two entries per cyclic position: the subtrees of the positions
// whose bytes compare below and above.
#include <algorithm>

#include "crc32.h"
#include "normal_encoder.h"

int LZ_encoder::collect_candidates(Match_candidate* out) {
  int len_limit = match_length_limit;
  const int avail = stream_pos - pos;
  if (len_limit > avail) {
    if (avail <= 3) return 0;
    len_limit = avail;
  }
  const uint8_t* const data = buffer + pos;
  const int min_pos = pos > dict_size ? pos - dict_size : 0;
  const int pos1 = pos + 1;

  // With equal first bytes, equal keys imply equal second and third bytes.
  uint32_t t = crc_table[data[0]] ^ data[1];
  int32_t* const head2 = heads + (t & 0x3FF);
  t ^= uint32_t(data[2]) << 8;
  int32_t* const head3 = heads + two_byte_heads + (t & 0xFFFF);
  int32_t* const head4 = heads + small_heads + (((crc_table[data[3]] << 5) ^ t) & hash4_mask);
  // The next search is almost always at the next position: fetch its heads.
  if (avail > 4) {
    const uint32_t next_t = crc_table[data[1]] ^ data[2] ^ (uint32_t(data[3]) << 8);
    __builtin_prefetch(heads + two_byte_heads + (next_t & 0xFFFF));
    __builtin_prefetch(heads + small_heads + (((crc_table[data[4]] << 5) ^ next_t) & hash4_mask));
  }

  int count = 0;
  int maxlen = 0;
  if (out != nullptr) {
    const int np2 = *head2, np3 = *head3;
    int np = 0, start = 0;
    if (np2 > min_pos && buffer[np2 - 1] == data[0]) {
      out[0] = {uint32_t(pos - np2), 2};
      count = 1;
      start = 2;
      np = np2;
    }
    if (np2 != np3 && np3 > min_pos && buffer[np3 - 1] == data[0]) {
      out[count++] = {uint32_t(pos - np3), 3};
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
  int cur = *head4;
  *head4 = pos1;

  // The new node becomes the root: the walk splits the old tree into the
  // parts below and above it, hanging them from below_slot and above_slot.
  // Locals, because the stores into the tree could otherwise alias fields.
  // Each step waits for the node just read, so a node's address takes a
  // single addition: candidate + to_node is its cyclic index, less cycle
  // when negative.
  int32_t* const tree = links;
  const int cycle = dict_size + 1;
  const int to_node = link_pos - pos1;
  // before[candidate] is the first byte of a candidate's position.
  const uint8_t* const before = buffer - 1;
  int32_t* below_slot = tree + 2 * link_pos;
  int32_t* above_slot = below_slot + 1;
  int len0 = 0, len1 = 0;  // bytes known equal on the below and above sides
  for (int depth = search_depth; cur > min_pos && depth > 0; --depth) {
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
        return count;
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
  }
  *below_slot = 0;
  *above_slot = 0;
  return count;
}
