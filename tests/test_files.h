// Temporary files and fixture members for the unit tests.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "member_format.h"

// A file in the temporary directory, removed when the object dies.
class Temp_file {
 public:
  explicit Temp_file(const std::string& contents = "") {
    char name[] = "/tmp/qorv_test_XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) std::abort();
    close(fd);
    path_ = name;
    write(contents);
  }
  ~Temp_file() { std::remove(path_.c_str()); }
  Temp_file(const Temp_file&) = delete;
  Temp_file& operator=(const Temp_file&) = delete;

  const std::string& path() const { return path_; }
  void write(const std::string& contents) const {
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << contents;
  }
  std::string read() const {
    std::ifstream in(path_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  int open_for_reading() const { return ::open(path_.c_str(), O_RDONLY); }
  int open_for_writing() const { return ::open(path_.c_str(), O_WRONLY | O_TRUNC); }

 private:
  std::string path_;
};

// One member holding `data`, whose stream comes from the independent encoder
// driven by tests/make_member.py.
inline std::string independent_member(const std::string& data, uint32_t dict_size) {
  Temp_file input(data), output;
  const std::string command = std::string(PYTHON_EXECUTABLE) + " " + FIXTURE_MAKER +
                              " --dict-size " + std::to_string(dict_size) + " " +
                              output.path() + " " + input.path();
  if (std::system(command.c_str()) != 0) std::abort();
  return output.read();
}

// A member for code that reads only headers and trailers: filler stands in
// for the LZMA stream, and the trailer's sizes agree with the header and
// filler. The data size is whatever the trailer claims.
inline std::string index_only_member(uint64_t data_size, int stream_size,
                                     uint8_t coded_dict = 0x10 /* 64 KiB */) {
  Member_header header;
  header.set_magic();
  header.bytes[5] = coded_dict;
  Member_trailer trailer;
  trailer.set_crc(data_size == 0 ? 0 : 0x1D2E3F40u);
  trailer.set_data_size(data_size);
  trailer.set_member_size(uint64_t(header_size + stream_size + trailer_size));
  std::string stream(size_t(stream_size), '\x5A');
  stream[0] = '\0';  // a real stream's first byte
  return std::string(reinterpret_cast<char*>(header.bytes), header_size) + stream +
         std::string(reinterpret_cast<char*>(trailer.bytes), trailer_size);
}

// The data of a qorv file as the independent decoder driven by
// tests/check_member.py reads it; false when that decoder or one of its
// trailer checks fails (the reason is on standard error).
inline bool independent_decode(const std::string& qorv, std::string& data) {
  Temp_file input(qorv), output;
  const std::string command = std::string(PYTHON_EXECUTABLE) + " " + MEMBER_CHECKER + " " +
                              input.path() + " " + output.path();
  if (std::system(command.c_str()) != 0) return false;
  data = output.read();
  return true;
}

// Deterministic test data of a few kinds.
inline std::string random_bytes(size_t size, uint32_t seed = 1) {
  std::string s(size, '\0');
  for (char& c : s) {
    seed = seed * 1103515245u + 12345u;
    c = char(seed >> 24);
  }
  return s;
}

// Text-like data: words from a small vocabulary, so it has matches at many
// distances.
inline std::string word_text(size_t size, uint32_t seed = 7) {
  static const char* const words[] = {"member", "trailer", "header", "stream", "range",
                                      "coder",  "literal", "match",  "distance", "the",
                                      "of",     "a",       "dictionary", "data", "byte"};
  std::string s;
  while (s.size() < size) {
    seed = seed * 1103515245u + 12345u;
    s += words[(seed >> 16) % (sizeof words / sizeof *words)];
    s += (seed >> 8) % 11 == 0 ? ".\n" : " ";
  }
  s.resize(size);
  return s;
}
