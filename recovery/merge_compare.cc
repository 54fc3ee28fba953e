// Every pair of copies is compared over the member, except a pair already
// known identical through a third copy: identical copies share a color,
// given out in input order, and need to be compared no further.
#include "merge_compare.h"

#include <algorithm>
#include <cerrno>
#include <memory>

#include "file_io.h"
#include "messages.h"
#include "recovery_helpers.h"

namespace {

constexpr int chunk_size = 65536;

struct Copy {
  int fd;
  const char* name;
};

// Feeds the bytes of a and b over the member to the finder; false after a
// reported failure.
bool compare_pair(const Copy& a, const Copy& b, const Byte_range& member, uint8_t* buffer_a,
                  uint8_t* buffer_b, Stretch_finder& finder) {
  // Both descriptors start at the same position, so the reads below, always of equal length, keep
  // the two buffers aligned.
  if (!seek_to(a.fd, member.pos) || !seek_to(b.fd, member.pos)) return false;
  for (int64_t left = member.size; left > 0;) {
    const int want = int(std::min<int64_t>(left, chunk_size));
    if (!read_indexed(a.fd, buffer_a, want, a.name) || !read_indexed(b.fd, buffer_b, want, b.name))
      return false;
    finder.feed(buffer_a, buffer_b, want);
    left -= want;
  }
  return true;
}

}  // namespace

// With colors {1, 2, 1}, copies 0 and 1 are representatives; copy 2 is not, since color 1 is found
// before it.
bool Member_differences::is_representative(size_t copy) const {
  return std::find(colors.begin(), colors.begin() + long(copy), colors[copy]) ==
         colors.begin() + long(copy);
}

bool compare_copies(const std::vector<int>& fds, const std::vector<std::string>& names,
                    const Byte_range& member, Member_differences& differences) {
  const size_t n = fds.size();
  std::vector<int>& colors = differences.colors;
  differences.areas.clear();
  // 0 stands for no color yet. There must be at least one copy, since the last one is colored
  // after the loops; a single copy is compared with none and leaves the areas empty.
  colors.assign(n, 0);
  int next_color = 1;
  const auto buffer_a = std::make_unique<uint8_t[]>(chunk_size);
  const auto buffer_b = std::make_unique<uint8_t[]>(chunk_size);
  for (size_t a = 0; a + 1 < n; ++a) {
    for (size_t b = a + 1; b < n; ++b) {
      if (colors[a] != 0 && colors[a] == colors[b]) continue;
      // The finder carries an open stretch from chunk to chunk, so each pair needs a new one.
      Stretch_finder finder(member.pos);
      if (!compare_pair({fds[a], names[a].c_str()}, {fds[b], names[b].c_str()}, member,
                        buffer_a.get(), buffer_b.get(), finder))
        return false;
      const std::vector<Byte_range>& stretches = finder.finish();
      if (!stretches.empty()) {
        differences.areas = merge_areas(differences.areas, stretches);
      } else if (colors[a] == 0 && colors[b] == 0) {
        colors[a] = colors[b] = next_color++;
      } else if (colors[a] == 0 || colors[b] == 0) {
        // One of the two is 0, so the maximum is the color already given, which the other copy
        // joins.
        colors[a] = colors[b] = std::max(colors[a], colors[b]);
      } else {
        // Identity is transitive, so this is reached only if a copy read differently than in an
        // earlier comparison.
        fail_internal("different colors assigned to identical members.");
      }
    }
    // Still uncolored after the comparisons with every later copy: no other copy is identical to
    // this one.
    if (colors[a] == 0) colors[a] = next_color++;
  }
  if (colors[n - 1] == 0) colors[n - 1] = next_color++;
  return true;
}

void Stretch_finder::feed(const uint8_t* a, const uint8_t* b, int size) {
  for (int i = 0; i < size; ++i, ++pos_) {
    if (a[i] != b[i]) {
      if (start_ < 0) start_ = pos_;
      last_differ_ = pos_;
    } else if (start_ >= 0 && pos_ - last_differ_ >= 2) {
      // Differences at 10, 12 and 15: the stretch stays open at 11, closes at 14 as {10, 3}, and
      // 15 opens another.
      close_stretch();
    }
  }
}

const std::vector<Byte_range>& Stretch_finder::finish() {
  if (start_ >= 0) close_stretch();
  return stretches_;
}

void Stretch_finder::close_stretch() {
  // Measured to the last differing byte, so the equal bytes that ended the stretch stay out of it.
  stretches_.push_back({start_, last_differ_ + 1 - start_});
  start_ = -1;
}

// [10,20) and [15,25) give the cuts 10, 15, 20, 25 and three pieces of 5 bytes; touching pieces
// are not joined again.
std::vector<Byte_range> merge_areas(const std::vector<Byte_range>& areas,
                                    const std::vector<Byte_range>& stretches) {
  std::vector<int64_t> cuts;
  for (const auto* list : {&areas, &stretches})
    for (const Byte_range& range : *list) {
      cuts.push_back(range.pos);
      cuts.push_back(range.end());
    }
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  // Each list is ascending: one cursor per list finds the range that may
  // cover the piece starting at a cut.
  size_t in_areas = 0, in_stretches = 0;
  // The cuts ascend, so a cursor never has to go back. One not consulted for a piece, because the
  // other list covered it, catches up at its next call.
  const auto covers = [](const std::vector<Byte_range>& list, size_t& cursor, int64_t pos) {
    while (cursor < list.size() && list[cursor].end() <= pos) ++cursor;
    return cursor < list.size() && list[cursor].pos <= pos;
  };
  std::vector<Byte_range> merged;
  for (size_t i = 0; i + 1 < cuts.size(); ++i) {
    const int64_t pos = cuts[i];
    // No range begins or ends inside a piece, so its first byte decides for all of it; a gap
    // between ranges is covered by neither and dropped.
    if (covers(areas, in_areas, pos) || covers(stretches, in_stretches, pos))
      merged.push_back({pos, cuts[i + 1] - pos});
  }
  return merged;
}
