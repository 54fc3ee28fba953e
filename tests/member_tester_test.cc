/*
 * Holds testers that are stopped at an input limit, resumed or copied to the outcome of one
 * uninterrupted decode, and pins the results for damaged members. one_decode gives the reference.
 * test_decode(limit) returns -1 while the decode is unfinished and the final result otherwise;
 * finish or outcome_of then gives the Outcome to compare. Members come from the normal encoder
 * where bulk and wrapping matter, and from Packet_writer where exact packets do.
 */
#include "member_tester.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "encoder_makers.h"
#include "member_format.h"
#include "memory_file.h"
#include "packet_writer.h"
#include "test_files.h"
#include "tester_outcome.h"

namespace {

// Points into the string, which has to stay alive and unchanged as long as the pointer is used.
const uint8_t* bytes_of(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// Reads header_size bytes whatever the length, so a shorter member must not come here. The tester
// is built in place in the caller, so no copy is made that could blur the tests of copying.
Member_tester tester_for(const std::string& member) {
  Member_header header;
  std::copy(member.begin(), member.begin() + header_size, header.bytes);
  return Member_tester(bytes_of(member), int(member.size()), header.dict_size());
}

// The reference for the other tests: a new tester run to the end without a limit.
Outcome one_decode(const std::string& member) {
  Member_tester t = tester_for(member);
  return finish(t);
}

// A member of the normal encoder, with matches at many distances.
std::string encoded_member(const std::string& data, uint32_t dict_size) {
  std::string member;
  EXPECT_TRUE(compress_memory(data, uint64_t{1} << 40, normal_encoder_maker(int(dict_size), 36), member));
  return member;
}

// A small member with packets of every kind.
std::string mixed_member() {
  Packet_writer w;
  w.literals("abcdefgh abcdefgh");
  // Distances count from 0, so 8 means 9 bytes back, one period of "abcdefgh ".
  w.match(8, 6);
  w.short_rep();
  w.rep0(4);
  w.literals("xyz");
  // Copies 20 bytes from 3 back, so the match overlaps its own output and repeats "xyz".
  w.match(2, 20);
  w.marker(end_marker_len);
  return w.member(4096);
}

void expect_stops_resume_and_copies_agree(const std::string& member, int step) {
  const Outcome reference = one_decode(member);
  ASSERT_EQ(reference.result, decode_ok);
  // 11 is the lowest limit that gets a tester off the header; 0 to 10 leave it fresh.
  for (int limit = 11; limit <= int(member.size()); limit += step) {
    Member_tester stopped = tester_for(member);
    const int result = stopped.test_decode(uint32_t(limit));
    if (result != -1) {  // past the last packet boundary
      // The decode ran through to the trailer instead of stopping, and has to end just as it does
      // without a limit.
      EXPECT_EQ(outcome_of(stopped, result), reference) << limit;
      continue;
    }
    // A stop comes at a packet boundary, which may lie past the limit but not before it.
    EXPECT_GE(stopped.input_pos(), limit);
    Member_tester copy(stopped);
    // The source runs on first, so whatever it writes to its dictionary after the stop must not
    // show in the copy.
    EXPECT_EQ(finish(stopped), reference) << "resumed at " << limit;
    EXPECT_EQ(finish(copy), reference) << "copied at " << limit;
  }
}

TEST(MemberTester, StopAtEveryBoundaryThenResumeOrCopy) {
  expect_stops_resume_and_copies_agree(mixed_member(), 1);
}

TEST(MemberTester, StopAtSampledLimitsOfALargeMemberThatWraps) {
  // Far more data than the dictionary, so copies are made after the wrap.
  expect_stops_resume_and_copies_agree(encoded_member(word_text(200000), 8192), 997);
}

TEST(MemberTester, StopsInStepsGiveTheOneDecode) {
  const std::string member = encoded_member(word_text(50000) + random_bytes(3000), 65536);
  const Outcome reference = one_decode(member);
  Member_tester t = tester_for(member);
  // Each call has to stop, which holds only while the last limit lies before the last packet
  // boundary. Other data or another step could put a limit inside the trailer, where the decode
  // ends instead.
  for (uint32_t limit = 11; limit < member.size(); limit += 101) ASSERT_EQ(t.test_decode(limit), -1);
  EXPECT_EQ(finish(t), reference);
}

TEST(MemberTester, CopyAndSourceAreIndependent) {
  const std::string member = encoded_member(word_text(40000), 4096);
  const Outcome reference = one_decode(member);
  const uint32_t limit = uint32_t(member.size() / 2);
  {  // The copy runs to the end first; the source's dictionary is untouched.
    Member_tester source = tester_for(member);
    ASSERT_EQ(source.test_decode(limit), -1);
    Member_tester copy(source);
    EXPECT_EQ(finish(copy), reference);
    EXPECT_EQ(finish(source), reference);
  }
  {  // The source runs on and then dies; the copy is untouched.
    auto source = std::make_unique<Member_tester>(tester_for(member));
    ASSERT_EQ(source->test_decode(limit), -1);
    Member_tester copy(*source);
    EXPECT_EQ(finish(*source), reference);
    // A copy may read bytes from its source, so once the source is gone it must hold what it still
    // needs itself.
    source.reset();
    EXPECT_EQ(finish(copy), reference);
  }
}

TEST(MemberTester, CopiesOfCopies) {
  // A copy reads its source's bytes from the source: chains of copies, each
  // decoding on by less or more than the 4 KiB dictionary before the next
  // copy, with their sources decoding on or dying in between.
  const std::string member = encoded_member(word_text(60000), 4096);
  const Outcome reference = one_decode(member);
  for (const uint32_t step : {5u, 300u, 1500u}) {
    auto tester = std::make_unique<Member_tester>(tester_for(member));
    std::vector<std::unique_ptr<Member_tester>> older;
    int result = -1;
    for (uint32_t limit = 500; limit < member.size(); limit += step) {
      result = tester->test_decode(limit);
      if (result != -1) break;
      auto copy = std::make_unique<Member_tester>(*tester);
      if (older.size() % 2 == 0) older.push_back(std::move(tester));  // stays behind
      tester = std::move(copy);
    }
    // After a break the tester has already ended, so its result is used as it is; otherwise it
    // still has to be run to the end.
    EXPECT_EQ(result == -1 ? finish(*tester) : outcome_of(*tester, result), reference) << step;
    for (const auto& t : older) EXPECT_EQ(finish(*t), reference) << step;
  }
}

TEST(MemberTester, CopyAtDataPositionZero) {
  // A short repeat first reads the byte before the data: 0 in a new
  // dictionary, also in a copy's.
  Packet_writer w;
  w.short_rep();
  w.literals("after");
  w.marker(end_marker_len);
  const std::string member = w.member(4096);
  ASSERT_EQ(w.stream_data(), std::string(1, '\0') + "after");
  const Outcome reference = one_decode(member);
  EXPECT_EQ(reference.result, decode_ok);
  // Two states have no data yet: nothing read at all, and the stream begun by limit 11 but no
  // packet decoded. A copy of either must still find 0 before the data.
  Member_tester fresh = tester_for(member);
  Member_tester fresh_copy(fresh);
  EXPECT_EQ(finish(fresh_copy), reference);
  Member_tester loaded = tester_for(member);
  ASSERT_EQ(loaded.test_decode(11), -1);
  ASSERT_EQ(loaded.data_position(), 0u);
  Member_tester loaded_copy(loaded);
  EXPECT_EQ(finish(loaded_copy), reference);
}

TEST(MemberTester, LimitsBelowTheFirstBoundaryLeaveItFresh) {
  const std::string member = mixed_member();
  const Outcome reference = one_decode(member);
  Member_tester t = tester_for(member);
  for (uint32_t limit = 0; limit <= 10; ++limit) {
    EXPECT_EQ(t.test_decode(limit), -1) << limit;
    // Too low a limit must not consume part of the stream's start, or the full decode below would
    // begin in the wrong place.
    EXPECT_EQ(t.input_pos(), header_size) << limit;
  }
  EXPECT_EQ(finish(t), reference);
}

TEST(MemberTester, LimitAtOrBelowThePositionDecodesNothing) {
  const std::string member = mixed_member();
  Member_tester t = tester_for(member);
  // The stop is at 20 or later, so the limits tried below are all at or behind the position. If a
  // packet were decoded before the limit is looked at, the data position would move.
  ASSERT_EQ(t.test_decode(20), -1);
  const int pos = t.input_pos();
  const uint64_t data = t.data_position();
  for (uint32_t limit : {uint32_t(pos), uint32_t(pos - 1), 11u}) {
    EXPECT_EQ(t.test_decode(limit), -1);
    EXPECT_EQ(t.input_pos(), pos);
    EXPECT_EQ(t.data_position(), data);
  }
}

TEST(MemberTester, InvalidDistanceRaisesMaxRep0First) {
  Packet_writer w;
  w.literals("0123456789");
  w.match(3, 4);
  w.match(1000, 5);  // beyond the 14 bytes decoded
  w.literals("never");
  w.marker(end_marker_len);
  const std::string member = w.member(4096);
  Member_tester t = tester_for(member);
  EXPECT_EQ(t.test_decode(), decode_data_error);
  // The distance counts in max_rep0 although its packet fails, while the data position stays at 10
  // + 4 = 14.
  EXPECT_EQ(t.max_rep0(), 1000u);
  EXPECT_EQ(t.data_position(), 14u);
}

TEST(MemberTester, DistanceBeyondTheDictionaryAfterTheWrap) {
  for (const uint32_t distance : {4095u, 4096u}) {
    Packet_writer w;
    // Both distances lie within the 5000 bytes decoded, so only the dictionary size can rule one
    // out. Counted from 0, 4095 is the oldest of its 4096 bytes and 4096 is one too far.
    w.literals(random_bytes(5000));
    w.match(distance, 2);
    w.marker(end_marker_len);
    const std::string member = w.member(4096);
    Member_tester t = tester_for(member);
    EXPECT_EQ(t.test_decode(), distance < 4096 ? decode_ok : decode_data_error) << distance;
    EXPECT_EQ(t.max_rep0(), distance);
  }
}

TEST(MemberTester, StreamCutShortIsTruncated) {
  Packet_writer w;
  w.literals(word_text(3000));
  w.marker(end_marker_len);
  const std::string member = w.member(4096);
  // Each cut falls before the trailer, the last one 10 bytes before it. The decoder eats all the
  // input and reports truncation, not a trailer error.
  for (const size_t keep : {size_t(12), size_t(100), member.size() / 2, member.size() - 30}) {
    const std::string cut = member.substr(0, keep);
    Member_tester t = tester_for(cut);
    EXPECT_EQ(t.test_decode(), decode_truncated) << keep;
    EXPECT_EQ(t.input_pos(), int(keep)) << keep;
  }
}

TEST(MemberTester, ShorterThanItsHeader) {
  const std::string member = mixed_member();
  for (const int size : {0, 3, 6, 8}) {
    // Built directly, since the size given is smaller than the string. 6 bytes are a bare header
    // and 8 end before the first boundary at 11, so no data comes out.
    Member_tester t(bytes_of(member), size, 4096);
    EXPECT_EQ(t.test_decode(), decode_truncated) << size;
    EXPECT_EQ(t.data_position(), 0u) << size;
  }
}

TEST(MemberTester, TrailerMismatchesAndShortTrailers) {
  const std::string member = mixed_member();
  const size_t trailer_at = member.size() - trailer_size;
  struct Case {
    const char* name;
    std::string member;
  };
  std::vector<Case> cases;
  for (const size_t field : {size_t(0), size_t(4), size_t(12)}) {  // crc, data size, member size
    std::string bad = member;
    bad[trailer_at + field] ^= 1;
    cases.push_back({"field", bad});
  }
  // Stays last in the list, because cases.back() is used below for the position after a short
  // trailer.
  cases.push_back({"19 bytes", member.substr(0, member.size() - 1)});
  for (const Case& c : cases) {
    Member_tester t = tester_for(c.member);
    EXPECT_EQ(t.test_decode(), decode_trailer_error) << c.name;
  }
  // Fewer than 20 bytes leave the position at the trailer.
  Member_tester t = tester_for(cases.back().member);
  EXPECT_EQ(t.test_decode(), decode_trailer_error);
  EXPECT_EQ(t.input_pos(), int(trailer_at));
  // A good trailer is taken whole.
  Member_tester good = tester_for(member);
  EXPECT_EQ(good.test_decode(), decode_ok);
  EXPECT_EQ(good.input_pos(), int(member.size()));
}

TEST(MemberTester, EveryMarkerButTheEndGivesBadMarker) {
  for (const int length : {3, 4, 273}) {
    Packet_writer w;
    w.literals("before");
    w.marker(length);
    w.literals("after");
    w.marker(end_marker_len);
    const std::string member = w.member(4096);
    Member_tester t = tester_for(member);
    EXPECT_EQ(t.test_decode(), decode_bad_marker) << length;
    // The 6 bytes of "before" count; the decode stops at the marker and does not reach "after".
    EXPECT_EQ(t.data_position(), 6u) << length;
  }
}

TEST(MemberTester, TrailerDataSizeTooSmallDecodesAsTheWholeDictionary) {
  // The trailer sizes the first buffer; far more data than it says, and
  // than the dictionary, decode as they would with the whole dictionary.
  const std::string member = encoded_member(word_text(200000), 65536);
  Outcome reference = one_decode(member);
  // The data size claimed is wrong in each case, so only the result differs; the rest of the
  // outcome has to match the undamaged member's.
  reference.result = decode_trailer_error;
  // None at all, less than the 65536-byte dictionary, and more than it but still less than the
  // 200000 bytes of data.
  for (const uint64_t claimed : {uint64_t{0}, uint64_t{5000}, uint64_t{70000}}) {
    std::string wrong = member;
    Member_trailer trailer;
    std::copy(wrong.end() - trailer_size, wrong.end(), trailer.bytes);
    trailer.set_data_size(claimed);
    std::copy(trailer.bytes, trailer.bytes + trailer_size, wrong.end() - trailer_size);
    EXPECT_EQ(one_decode(wrong), reference) << claimed;
    // One stop is early and one halfway, so copies are made with little data decoded and with
    // much.
    for (const size_t limit : {member.size() / 50, member.size() / 2}) {
      Member_tester stopped = tester_for(wrong);
      ASSERT_EQ(stopped.test_decode(uint32_t(limit)), -1);
      Member_tester copy(stopped);
      EXPECT_EQ(finish(copy), reference) << claimed << " copied at " << limit;
      EXPECT_EQ(finish(stopped), reference) << claimed << " resumed at " << limit;
    }
  }
}

TEST(MemberTester, SinkGetsTheData) {
  const std::string data = word_text(30000);
  const std::string member = encoded_member(data, 4096);
  const Memory_file out;
  Member_header header;
  std::copy(member.begin(), member.begin() + header_size, header.bytes);
  Member_tester t(bytes_of(member), int(member.size()), header.dict_size(), out.fd());
  // A stop on the way must neither lose nor repeat output when the decode goes on.
  ASSERT_EQ(t.test_decode(uint32_t(member.size() / 3)), -1);
  EXPECT_EQ(t.test_decode(), decode_ok);
  // Read while the tester is still alive, so the data must be written out by the time test_decode
  // returns. EXPECT_TRUE keeps 30000 bytes out of a failure message.
  EXPECT_TRUE(out.contents() == data);
  EXPECT_EQ(t.crc(), crc32_of(bytes_of(data), data.size()));
}

}  // namespace
