// Prefix_cache keeps shared objects under the prefix of a sequence of
// choices they stand for, for the longest-prefix lookups of several
// threads: merge's tries share testers stopped before an area, keyed by
// the choices of the areas before it. It holds at most `capacity` of them,
// dropping the one looked up or kept longest ago; holders of a dropped one
// keep it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

template <class T>
class Prefix_cache {
 public:
  explicit Prefix_cache(size_t capacity) : capacity(capacity) {}

  // The object kept under the longest prefix of `choices` no longer than
  // max_length, and that prefix's length; (null, 0) when none is kept.
  std::pair<std::shared_ptr<const T>, size_t> longest(const std::vector<int>& choices,
                                                      size_t max_length) {
    const std::lock_guard lock(mutex);
    for (size_t length = std::min(max_length, choices.size()); length > 0; --length) {
      const auto found = kept.find(std::vector<int>(choices.begin(), choices.begin() + long(length)));
      if (found == kept.end()) continue;
      found->second.last_use = ++uses;
      return {found->second.object, length};
    }
    return {nullptr, 0};
  }
  bool has(const std::vector<int>& choices, size_t length) {
    const std::lock_guard lock(mutex);
    return kept.count(std::vector<int>(choices.begin(), choices.begin() + long(length))) != 0;
  }
  // Keeps `object` under the first `length` choices unless one is kept there.
  void keep(const std::vector<int>& choices, size_t length, std::shared_ptr<const T> object) {
    if (capacity == 0) return;
    std::shared_ptr<const T> dropped;  // freed outside the lock
    const std::lock_guard lock(mutex);
    const bool added = kept.try_emplace(std::vector<int>(choices.begin(), choices.begin() + long(length)),
                                        Entry{std::move(object), ++uses})
                           .second;
    if (!added || kept.size() <= capacity) return;
    auto oldest = kept.begin();
    for (auto it = kept.begin(); it != kept.end(); ++it)
      if (it->second.last_use < oldest->second.last_use) oldest = it;
    dropped = std::move(oldest->second.object);
    kept.erase(oldest);
  }

 private:
  struct Entry {
    std::shared_ptr<const T> object;
    uint64_t last_use;
  };
  const size_t capacity;
  std::mutex mutex;
  std::map<std::vector<int>, Entry> kept;
  uint64_t uses = 0;
};
