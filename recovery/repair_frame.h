// Repair of one wrong byte in a member's frame: the magic or version of its
// header, or any byte of its trailer. Such a byte can hide members from the
// index, which finds them through their trailers, so the file is walked
// from its start instead: a member's stream, decoded to its end marker,
// says where its trailer lies and what it must hold, and the next member
// begins behind that trailer. Nothing is guessed: a byte is mended only
// when every member of the file then decodes and checks, member after
// member up to the file's end, and that byte is the only one that differs.
#pragma once

#include <cstdint>
#include <optional>

struct Frame_repair {
  int64_t pos = 0;  // file position of the wrong byte
  uint8_t byte = 0;  // what it must be
  long member = 0;  // 1-based number of the member holding it
  long members = 0;  // members in the file
  bool in_header = false;  // in the header, else in the trailer
};

// The one wrong frame byte of the file of file_size bytes open on fd, when
// its members fill it from position 0 to its end and each decodes to a
// trailer that, like its header, is right but for that byte. Prints
// nothing; read errors (Error) and memory exhaustion propagate.
std::optional<Frame_repair> find_frame_repair(int fd, int64_t file_size);

// Whether the bytes from pos to file_size, which the index takes as
// trailing data, may be a member whose magic or version is wrong: they
// could hold a member, and begin like a header but for one byte at most.
bool tail_may_be_member(int fd, int64_t pos, int64_t file_size);
