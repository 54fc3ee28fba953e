/*
 * Tries variations of a member in memory on several workers, including ones the caller may ask for
 * next. The calling thread submits trials and records their outcomes, while each worker puts the
 * variation's areas into an image of its own and decodes it. A try starts from the kept tester
 * that shares the most leading choices, or else from the master stopped before the first area. The
 * in-flight list must stay in step with the queue, because outcomes are matched to trials by order
 * of submission.
 */
#include "merge_trials.h"

#include <algorithm>
#include <cstring>

#include "member_format.h"
#include "merge_by_area.h"

namespace {

// The master stops this many bytes before the first area: no packet reads
// further ahead, so the area is still unread.
constexpr int stop_margin = 16;
// A try looks whether it is still needed after each stretch of this many
// input bytes decoded.
constexpr uint32_t stop_check_step = 1 << 16;
// The member images of all workers together stay below this size.
constexpr int64_t max_images_size = int64_t(1) << 30;
// The dictionaries of the testers kept before areas stay below this size
// (at least 4 testers are kept).
constexpr int64_t max_stopped_size = int64_t(1) << 28;

// A dictionary of 1 MiB allows 256 testers, one of 64 MiB only 4, which is also the minimum for
// larger ones.
size_t stopped_capacity(uint32_t dict_size) {
  return size_t(std::max<int64_t>(4, max_stopped_size / std::max<int64_t>(dict_size, 1)));
}

}  // namespace

std::unique_ptr<Variation_trials> Variation_trials::create(const Byte_range& member,
                                                           const std::vector<Byte_range>& areas,
                                                           const std::vector<int>& fds, int outfd,
                                                           int threads) {
  // With a member of 300 MiB at most 3 workers remain. Above 512 MiB fewer than 2 are left, and
  // the result is null.
  threads = int(std::min<int64_t>(threads, max_images_size / std::max<int64_t>(member.size, 1)));
  if (threads < 2) return nullptr;
  const auto image = read_member_image(member, areas, outfd);
  if (!image) return nullptr;
  // Indexed by copy, then by area. All versions are read here, so the tries need no file access.
  std::vector<std::vector<std::vector<uint8_t>>> bytes(fds.size());
  for (size_t c = 0; c < fds.size(); ++c)
    for (const Byte_range& area : areas)
      read_area(fds[c], area, bytes[c].emplace_back(size_t(area.size)).data());
  return std::unique_ptr<Variation_trials>(new Variation_trials(
      member, areas, std::vector<uint8_t>(image.get(), image.get() + member.size),
      std::move(bytes), threads));
}

// The tester capacity is computed from base, so base must be declared before stopped_testers in
// the class: members are initialized in order of declaration.
Variation_trials::Variation_trials(const Byte_range& member, const std::vector<Byte_range>& areas,
                                   std::vector<uint8_t> image,
                                   std::vector<std::vector<std::vector<uint8_t>>> bytes, int threads)
    : member(member),
      areas(areas),
      base(std::move(image)),
      bytes(std::move(bytes)),
      threads(threads),
      stopped_testers(stopped_capacity(decode_dict_size(base[5]))),
      workers(size_t(threads)),
      queue(threads, threads, [this](Trial& trial, int worker) { return run(trial, worker); }) {
  const int size = int(member.size);
  const uint32_t dict_size = decode_dict_size(base[5]);
  master = std::make_unique<Member_tester>(base.data(), size, dict_size);
  const int first = int(areas.front().pos - member.pos);
  // The bytes before the first area are the same in every variation.
  if (master->test_decode(uint32_t(std::max(first - stop_margin, 0))) != -1 ||
      master->input_pos() > first)
    master = std::make_unique<Member_tester>(base.data(), size, dict_size);
  // Area 0 has no limit of its own, since the master already waits there; the entry only keeps the
  // indices equal to the area numbers.
  stop_limits.push_back(0);
  for (size_t k = 1; k < areas.size(); ++k)
    stop_limits.push_back(uint32_t(std::max<int64_t>(areas[k].pos - member.pos - stop_margin,
                                                     Member_tester::first_boundary)));
}

Variation_trials::~Variation_trials() {
  // This runs before the queue member is destroyed, so tries still running leave at their next
  // check instead of decoding to the end.
  for (const Trial& trial : in_flight) *trial.stop = true;
}

// Every area is overwritten, so whatever an earlier variation left in the image does not matter.
void Variation_trials::fill(uint8_t* image, const Variation& variation) const {
  for (size_t a = 0; a < areas.size(); ++a) {
    const std::vector<uint8_t>& version = bytes[size_t(variation.choices[a])][a];
    std::memcpy(image + (areas[a].pos - member.pos), version.data(), version.size());
  }
  if (variation.split_from < 0) return;
  const Byte_range& area = areas.front();
  // The split position is included: for a first area at 100 of 10 bytes split at 103, bytes 100 to
  // 103 come from split_from and the other 6 from the first choice.
  std::memcpy(image + (area.pos - member.pos), bytes[size_t(variation.split_from)][0].data(),
              size_t(variation.split_pos - area.pos + 1));
}

Variation_outcome Variation_trials::run(const Trial& trial, int worker) {
  Worker& own = workers[size_t(worker)];
  if (own.image.empty()) own.image = base;
  fill(own.image.data(), trial.variation);
  // A split first area leaves no area's choices alike.
  const size_t shared_areas = trial.variation.split_from < 0 ? areas.size() - 1 : 0;
  // With three areas, a tester kept before area 2 by choices {0, 1, 0} also serves {0, 1, 1},
  // which then decodes only from there.
  const auto [start, reached] = stopped_testers.longest(trial.variation.choices, shared_areas);
  Member_tester tester(start ? *start : *master);
  // The copied tester still refers to the image it was decoding, so it must be pointed at this
  // worker's before it goes on.
  tester.read_from(own.image.data());
  size_t next = reached + 1;  // the next area before which the try may be kept
  int result = -1;
  while (result == -1) {
    if (*trial.stop || queue.stopping()) return {.stopped = true};
    uint32_t limit = uint32_t(std::min<int64_t>(int64_t(tester.input_pos()) + stop_check_step,
                                                Member_tester::no_limit));
    if (next <= shared_areas) limit = std::min(limit, stop_limits[next]);
    result = tester.test_decode(limit);
    // One call can pass the limits of several areas lying close together, so each is considered.
    // This also leaves the next limit ahead of the input position, so the outer loop advances.
    for (; result == -1 && next <= shared_areas && uint32_t(tester.input_pos()) >= stop_limits[next];
         ++next)
      keep_stopped(tester, trial.variation, next);
  }
  const bool good = result == decode_ok && tester.input_pos() >= tester.input_size();
  return {.good = good, .failure_pos = member.pos + tester.input_pos()};
}

void Variation_trials::keep_stopped(const Member_tester& tester, const Variation& variation,
                                    size_t k) {
  // Kept only while area k is unread.
  if (tester.input_pos() > areas[k].pos - member.pos || stopped_testers.has(variation.choices, k))
    return;
  stopped_testers.keep(variation.choices, k, std::make_shared<const Member_tester>(tester));
}

bool Variation_trials::pending(const Variation& variation) const {
  return std::any_of(in_flight.begin(), in_flight.end(), [&](const Trial& trial) {
    // A trial told to stop may never give an outcome, so it does not count and the variation can
    // be submitted again.
    return !*trial.stop && trial.variation == variation;
  });
}

void Variation_trials::submit(const Variation& variation) {
  // The stop flag is shared by the queue's trial and the one in the list, so setting it through
  // the list reaches the worker.
  Trial trial{variation, std::make_shared<std::atomic<bool>>(false)};
  in_flight.push_back(trial);
  queue.submit(std::move(trial));
}

void Variation_trials::take_oldest() {
  const Variation_outcome outcome = queue.take();
  // A trial that finished before it noticed its stop flag still has a valid outcome, which is
  // recorded.
  if (!outcome.stopped) known.emplace(in_flight.front().variation, outcome);
  in_flight.pop_front();
}

Variation_outcome Variation_trials::outcome(const Variation& wanted,
                                            const std::vector<Variation>& ahead) {
  for (const Trial& trial : in_flight)
    if (trial.variation != wanted &&
        std::find(ahead.begin(), ahead.end(), trial.variation) == ahead.end())
      *trial.stop = true;
  if (!known.count(wanted) && !pending(wanted)) {
    while (!queue.has_room()) take_oldest();
    // Looked up again because making room may have delivered the wanted outcome, from an earlier
    // trial that was told to stop but finished.
    if (!known.count(wanted)) submit(wanted);
  }
  for (const Variation& next : ahead) {
    // Work ahead only fills free places and never waits, so the order of the list is its priority.
    if (!queue.has_room()) break;
    if (!known.count(next) && !pending(next)) submit(next);
  }
  while (!known.count(wanted)) take_oldest();
  return known[wanted];
}

void Variation_trials::write(const Variation& variation, int outfd) const {
  const auto image = std::make_unique<uint8_t[]>(size_t(member.size));
  std::memcpy(image.get(), base.data(), base.size());
  // Starts from a fresh copy of base, as the workers' images may be in use. Only the areas are
  // written, the rest of the member being as the output had it.
  fill(image.get(), variation);
  write_areas(member, areas, image.get(), outfd);
}
