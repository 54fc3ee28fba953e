// Copies stretches of an input to an output, joining stretches that follow
// each other in the input into one seek and one copy: files of many small
// members are copied at the speed of large ones.
#pragma once

#include "member_index.h"
#include "recovery_helpers.h"

class Block_copier {
 public:
  Block_copier(int infd, int outfd, const Copy_texts& texts = {})
      : infd_(infd), outfd_(outfd), texts_(texts) {}

  // Each returns false after a failed seek or copy (reported).
  bool add(const Byte_range& range);
  bool flush();

 private:
  int infd_;
  int outfd_;
  Copy_texts texts_;
  Byte_range pending_;  // added but not yet copied
};
