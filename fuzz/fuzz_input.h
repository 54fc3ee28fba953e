// What every fuzz target shares: settings taken from the front of the input,
// and a check that stops the run loudly, so that libFuzzer (or the replay
// driver) reports the input that broke it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

// Hands out the input's first bytes as settings; the rest is the payload.
// Past the end every byte reads as 0.
class Fuzz_input {
 public:
  Fuzz_input(const uint8_t* data, size_t size)
      : bytes(reinterpret_cast<const char*>(data), size) {}

  uint8_t take_byte() {
    if (bytes.empty()) return 0;
    const uint8_t b = uint8_t(bytes.front());
    bytes.remove_prefix(1);
    return b;
  }
  // A little-endian number of `count` bytes.
  uint64_t take_number(int count) {
    uint64_t value = 0;
    for (int i = 0; i < count; ++i) value |= uint64_t(take_byte()) << (8 * i);
    return value;
  }
  std::string_view rest() const { return bytes; }

 private:
  std::string_view bytes;
};

#define FUZZ_CHECK(condition)                                                      \
  do {                                                                             \
    if (!(condition)) {                                                            \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                \
    }                                                                              \
  } while (false)
