#include "repair_frame.h"

#include "file_io.h"
#include "member_decoder.h"
#include "member_format.h"
#include "member_index.h"
#include "messages.h"
#include "range_decoder.h"
#include "recovery_helpers.h"

namespace {

// The header bytes whose right value is known: the magic and the version.
// Byte 5 is the dictionary search's.
constexpr int fixed_header_size = magic_size + 1;

Member_header right_header(const Member_header& header) {
  Member_header right = header;
  right.set_magic();
  return right;
}

// The bytes of one frame part as found and as they must be.
struct Frame_bytes {
  const uint8_t* found;
  const uint8_t* right;
  int size;
};

// Adds the differences of `part` at file position pos to `fix`; false when
// that makes more than one wrong byte.
bool note_differences(const Frame_bytes& part, int64_t pos, bool in_header, long member,
                      std::optional<Frame_repair>& fix) {
  for (int i = 0; i < part.size; ++i) {
    if (part.found[i] == part.right[i]) continue;
    if (fix) return false;
    fix = Frame_repair{.pos = pos + i, .byte = part.right[i], .member = member,
                       .in_header = in_header};
  }
  return true;
}

// Decodes the member whose header is at pos up to its end marker and
// fills `right` with the trailer that must follow it; returns the member's
// size, 0 when the stream does not decode to its end within the file.
int64_t decode_to_trailer(int fd, int64_t pos, int64_t file_size, const Member_header& header,
                          Member_trailer& right) {
  if (!seek_to(fd, pos)) return 0;
  File_range_decoder source(fd);
  Member_header skipped;
  if (source.read_data(skipped.bytes, header_size) != header_size) return 0;
  Member_decoder decoder(source, header.dict_size(), -1);
  const Name_printer printer;
  Decode_result decoded;
  {
    const Quiet_scope quiet;
    decoded = decoder.decode(printer);
  }
  if (decoded != decode_ok && decoded != decode_trailer_error) return 0;
  const int64_t member_size = decoder.trailer_position() + trailer_size;
  if (member_size > file_size - pos) return 0;
  right.set_crc(decoder.crc());
  right.set_data_size(decoder.data_position());
  right.set_member_size(uint64_t(member_size));
  return member_size;
}

}  // namespace

std::optional<Frame_repair> find_frame_repair(int fd, int64_t file_size) {
  std::optional<Frame_repair> fix;
  long members = 0;
  for (int64_t pos = 0; pos < file_size;) {
    Member_header header;
    if (file_size - pos < min_member_size ||
        read_at(fd, header.bytes, header_size, pos) != header_size || !header.check_dict_size())
      return std::nullopt;
    const Member_header right = right_header(header);
    ++members;
    if (!note_differences({header.bytes, right.bytes, fixed_header_size}, pos, true, members, fix))
      return std::nullopt;
    Member_trailer right_trailer;
    const int64_t member_size = decode_to_trailer(fd, pos, file_size, header, right_trailer);
    if (member_size == 0 || !trailer_plausible(right_trailer)) return std::nullopt;
    const int64_t trailer_pos = pos + member_size - trailer_size;
    Member_trailer trailer;
    if (read_at(fd, trailer.bytes, trailer_size, trailer_pos) != trailer_size ||
        !note_differences({trailer.bytes, right_trailer.bytes, trailer_size}, trailer_pos, false,
                          members, fix))
      return std::nullopt;
    pos += member_size;
  }
  if (fix) fix->members = members;
  return fix;
}

bool tail_may_be_member(int fd, int64_t pos, int64_t file_size) {
  Member_header header;
  if (file_size - pos < min_member_size ||
      read_at(fd, header.bytes, header_size, pos) != header_size)
    return false;
  const Member_header right = right_header(header);
  std::optional<Frame_repair> fix;
  return note_differences({header.bytes, right.bytes, fixed_header_size}, pos, true, 0, fix);
}
