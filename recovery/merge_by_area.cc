#include "merge_by_area.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>

#include "file_io.h"
#include "member_format.h"
#include "member_tester.h"
#include "messages.h"
#include "recovery_helpers.h"
#include "repair_search.h"
#include "trial_line.h"

namespace {

// A tester stops this many bytes before the area it waits for: no packet
// reads further ahead, so the area is still unread.
constexpr int stop_margin = 16;
// The search gives up after this many trials per area and copy: a choice
// that is wrong shows soon after its area, so a search that needs more is
// going through every combination of a member no choice mends (damaged
// alike in every copy), which the other strategies then refuse.
constexpr long trials_per_choice = 64;

class Area_search {
 public:
  Area_search(const Byte_range& member, const std::vector<Byte_range>& areas,
              const Member_differences& differences, const std::vector<int>& fds, uint8_t* image,
              char terminator)
      : member(member), areas(areas), fds(fds), image(image), terminator(terminator) {
    for (size_t c = 0; c < fds.size(); ++c)
      if (differences.is_representative(c)) sources.push_back(int(c));
  }

  bool run();

 private:
  int offset(size_t area) const { return int(areas[area].pos - member.pos); }
  // Where a tester waits for the area: at the first packet boundary at or
  // past this input position.
  uint32_t stop_before(size_t area) const {
    return uint32_t(std::max(offset(area) - stop_margin, 0));
  }
  void put(size_t area, int source) const;

  const Byte_range member;
  const std::vector<Byte_range>& areas;
  const std::vector<int>& fds;
  uint8_t* const image;
  const char terminator;
  std::vector<int> sources;  // the representatives: the only copies worth choosing
};

// The copy's version of the area into the member's image.
void Area_search::put(size_t area, int source) const {
  read_area(fds[size_t(source)], areas[area], image + offset(area));
}

bool Area_search::run() {
  const int member_size = int(member.size);
  // The stopped testers: waiting[k] has decoded up to area k with the
  // choices of the areas before it.
  std::vector<std::unique_ptr<Member_tester>> waiting;
  waiting.push_back(std::make_unique<Member_tester>(image, member_size, decode_dict_size(image[5])));
  if (waiting.back()->test_decode(stop_before(0)) != -1 || waiting.back()->input_pos() > offset(0))
    return false;
  std::vector<size_t> choice(areas.size(), 0);
  size_t k = 0;
  put(0, sources[0]);
  const long max_trials = trials_per_choice * long(areas.size()) * long(sources.size());
  for (long trial = 1; trial <= max_trials; ++trial) {
    if (verbosity_level >= 2) {
      std::printf("  Trying area %lu of %lu, file %d        %c", (unsigned long)(k + 1),
                  (unsigned long)areas.size(), sources[choice[k]] + 1, terminator);
      std::fflush(stdout);
      trial_line_pending = true;
    }
    auto tester = std::make_unique<Member_tester>(*waiting[k]);
    const bool last = k + 1 == areas.size();
    const int result = tester->test_decode(last ? Member_tester::no_limit : stop_before(k + 1));
    if (result == -1 && !last) {
      if (tester->input_pos() > offset(k + 1)) return false;  // read into the next area
      waiting.push_back(std::move(tester));
      choice[++k] = 0;
      put(k, sources[0]);
      continue;
    }
    if (result == decode_ok && tester->input_pos() >= tester->input_size()) return true;
    // Only the areas decoding reached may be at fault: the last of them
    // takes its next copy, carrying into the areas before it.
    const int failure_pos = tester->input_pos();
    size_t a = k + 1;
    while (a > 0 && offset(a - 1) > failure_pos) --a;
    if (a == 0) return false;
    --a;
    while (++choice[a] == sources.size()) {
      choice[a] = 0;
      put(a, sources[0]);
      if (a == 0) return false;
      --a;
    }
    put(a, sources[choice[a]]);
    waiting.resize(a + 1);
    k = a;
  }
  return false;
}

}  // namespace

std::unique_ptr<uint8_t[]> read_member_image(const Byte_range& member,
                                             const std::vector<Byte_range>& areas, int outfd) {
  if (areas.empty() || areas.front().pos - member.pos < header_size ||
      member.size > Member_tester::no_limit)
    return nullptr;
  auto image = read_member(outfd, member.pos, member.size);
  if (!image) cleanup_and_exit(1);
  if (!is_valid_dict_size(decode_dict_size(image[5]))) return nullptr;
  return image;
}

void read_area(int fd, const Byte_range& area, uint8_t* to) {
  if (read_at(fd, to, int(area.size), area.pos) != int(area.size)) {
    report_error("Error reading input file", errno, false);
    cleanup_and_exit(1);
  }
}

void write_areas(const Byte_range& member, const std::vector<Byte_range>& areas,
                 const uint8_t* image, int outfd) {
  for (const Byte_range& area : areas) {
    const int64_t offset = area.pos - member.pos;
    if (!seek_to(outfd, area.pos) ||
        write_fully(outfd, image + offset, int(area.size)) != int(area.size)) {
      report_error("Error writing output file", errno, false);
      cleanup_and_exit(1);
    }
  }
}

bool merge_area_by_area(const Byte_range& member, const std::vector<Byte_range>& areas,
                        const Member_differences& differences, const std::vector<int>& fds,
                        int outfd, char terminator) {
  const auto image = read_member_image(member, areas, outfd);
  if (!image) return false;
  Area_search search(member, areas, differences, fds, image.get(), terminator);
  if (!search.run()) return false;
  write_areas(member, areas, image.get(), outfd);
  // The file decoder has the last word on what the tester found.
  if (!seek_to(outfd, member.pos)) cleanup_and_exit(1);
  return test_member_quietly(outfd, member.size) == member_intact;
}
