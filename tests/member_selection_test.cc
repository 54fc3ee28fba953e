/*
 * Checks how textual member lists are read into a Member_selection and which blocks that selection
 * then picks. Each argument stands for one option on the command line, and successive arguments
 * add to the same object, so their order matters. Good lists are judged by the blocks they select,
 * bad ones by the kind of error returned, and a last group by the message and exit status of the
 * version that ends the program.
 */
#include "member_selection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "messages.h"
#include "program.h"

namespace {

// Blocks selected by the rule, one character per block in file order: 'x'
// selected, '.' not.
std::string selected_blocks(const Member_selection& selection, long block_count) {
  std::string blocks;
  // selects() counts blocks from 0 while lists count from 1, so "1" is i = 0. The total is passed
  // along because lists starting with r count from the end.
  for (long i = 0; i < block_count; ++i) blocks += selection.selects(i, block_count) ? 'x' : '.';
  return blocks;
}

// Stops at the first refused argument; whatever the earlier ones added stays in the selection. If
// all are accepted, the returned error is empty.
Selection_error read_all(const std::vector<const char*>& args, Member_selection& selection) {
  for (const char* arg : args) {
    const Selection_error error = read_member_selection(selection, arg);
    if (error.any()) return error;
  }
  return {};
}

class MemberSelection : public testing::Test {
 protected:
  // The messages tested at the end carry the name of the recovery tool, qorvfix.
  void SetUp() override { select_program(recovery_program); }
  void TearDown() override { select_program(compressor_program); }
};

TEST_F(MemberSelection, ListsSelectBlocks) {
  struct Case {
    std::vector<const char*> args;  // one per option, in order
    const char* blocks;             // the rule's choice over as many blocks
    bool damaged;
    bool tdata;
  };
  // In the first row, 1 and 3-5 count from the front and r1 is the last of nine blocks. A ^
  // complements its list. With "^1:r4" over four blocks, block 1 is named by both lists, and the
  // forward one leaves it out; with "4:r^1", block 4 is kept for the same reason. The words
  // damaged and tdata may be shortened to a prefix.
  const Case cases[] = {
      {{"1,3-5:r1"}, "x.xxx...x", false, false},
      {{"^1"}, ".xxxx", false, false},
      {{"r^1"}, "xxxx.", false, false},
      {{"r2"}, "...x.", false, false},
      {{"r1-2,4"}, ".x.xx", false, false},
      {{"damaged:tdata"}, ".....", true, true},
      {{"d"}, "....", true, false},
      {{"dam"}, "....", true, false},
      {{"t"}, "....", false, true},
      {{"tda"}, "....", false, true},
      {{"1:d:t"}, "x...", true, true},
      // Options accumulate into one selection.
      {{"1", "3"}, "x.x.", false, false},
      {{"1", "tdata"}, "x...", false, true},
      {{"r1", "r3"}, ".x.x", false, false},
      {{"2", "r1"}, ".x.x", false, false},
      {{"1-2,3"}, "xxx.", false, false},  // touching ranges
      {{"1-2", "3"}, "xxx.", false, false},
      {{"2-2"}, ".x..", false, false},
      {{"0x2,010"}, ".x.....x", false, false},  // hexadecimal and octal
      {{"5"}, "...", false, false},             // past the last block
      {{"r5"}, "...", false, false},
      // The forward list decides a block in both.
      {{"^1:r4"}, ".xxx", false, false},
      {{"4:r^1"}, "xxxx", false, false},
      // Outside both lists, a block is selected when either is complemented.
      {{"^1:r1"}, ".xxx", false, false},
      {{"^2:r^1"}, "x.x.", false, false},
  };
  for (const Case& c : cases) {
    Member_selection selection;
    const Selection_error error = read_all(c.args, selection);
    const std::string what = c.args.front() + std::string(c.args.size() > 1 ? " ..." : "");
    ASSERT_FALSE(error.any()) << what;
    // The expected string also sets how many blocks the file has, which fixes where the r lists
    // count from.
    const long count = long(std::string(c.blocks).size());
    EXPECT_EQ(selected_blocks(selection, count), c.blocks) << what;
    EXPECT_EQ(selection.damaged, c.damaged) << what;
    EXPECT_EQ(selection.tdata, c.tdata) << what;
  }
}

TEST_F(MemberSelection, MultiplierAndLargeNumbers) {
  Member_selection selection;
  ASSERT_FALSE(read_member_selection(selection, "1k,2147483647").any());
  // k means 1000, so "1k" picks the block with index 999 and neither neighbour.
  EXPECT_TRUE(selection.selects(999, 3000));
  EXPECT_FALSE(selection.selects(998, 3000));
  EXPECT_FALSE(selection.selects(1000, 3000));
  EXPECT_TRUE(selection.selects(2147483646, 2147483647));
}

TEST_F(MemberSelection, BadListsAreRefused) {
  constexpr Number_error none = Number_error::none;
  struct Case {
    std::vector<const char*> args;
    bool invalid_list;
    Number_error number;
  };
  // Ranges must ascend without overlap, also from one option to the next: after "3", the "1" is
  // refused. A number that can be read but is 0, above 2147483647 or below the start of its range
  // is out of limits. After a dash a number is required, so "1-x" is a number error, while "1x" is
  // a bad list.
  const Case cases[] = {
      {{""}, true, none},
      {{"1:"}, true, none},
      {{":1"}, true, none},
      {{"1::2"}, true, none},
      {{"1,"}, true, none},
      {{"1,,2"}, true, none},
      {{"x"}, true, none},
      {{"1;2"}, true, none},
      {{"1x"}, true, none},
      {{"r"}, true, none},
      {{"^"}, true, none},
      {{"^r1"}, true, none},
      {{"damagedx"}, true, none},
      {{"tdatas"}, true, none},
      {{"dr"}, true, none},
      {{"-1"}, true, none},
      {{" 1"}, true, none},
      {{"1-2,2"}, true, none},   // overlap
      {{"3,1"}, true, none},     // descending
      {{"3", "1"}, true, none},  // descending across options
      {{"1-3", "2"}, true, none},
      {{"r2", "r1"}, true, none},
      {{"0"}, false, Number_error::out_of_limits},
      {{"2-1"}, false, Number_error::out_of_limits},
      {{"2147483648"}, false, Number_error::out_of_limits},
      {{"1-2147483648"}, false, Number_error::out_of_limits},
      {{"1s"}, false, Number_error::bad_multiplier},
      {{"1-"}, false, Number_error::bad_or_missing},
      {{"1-x"}, false, Number_error::bad_or_missing},
  };
  for (const Case& c : cases) {
    Member_selection selection;
    const Selection_error error = read_all(c.args, selection);
    // Names the last argument, which is the one refused in the rows with two.
    const std::string what = '"' + std::string(c.args.back()) + '"';
    EXPECT_EQ(error.invalid_list, c.invalid_list) << what;
    // Compared in list errors too, where it must stay none: the two kinds of error exclude each
    // other.
    EXPECT_EQ(error.number, c.number) << what;
  }
}

TEST_F(MemberSelection, ErrorsEndTheRunWithTheirMessage) {
  // EXPECT_EXIT runs its statement in a child process, so this object is still empty for each
  // call.
  Member_selection selection;
  EXPECT_EXIT(parse_member_selection(selection, "1,"), testing::ExitedWithCode(1),
              "^qorvfix: Invalid list of members.\n$");
  EXPECT_EXIT(parse_member_selection(selection, "0"), testing::ExitedWithCode(1),
              "^qorvfix: Numerical argument out of limits.\n$");
  // Only this error is followed by the hint about --help; the $ in the patterns above makes sure
  // nothing comes after their single line.
  EXPECT_EXIT(parse_member_selection(selection, "1s"), testing::ExitedWithCode(1),
              "^qorvfix: Bad multiplier in numerical argument.\n"
              "Try 'qorv --help' for more information.\n$");
}

}  // namespace
