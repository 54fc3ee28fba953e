/*
 * Decodes a private copy of the member in a job; the result is true only for a valid dictionary
 * size, a good end and no bytes left.
 */
#include "member_test_beside.h"

#include "member_format.h"
#include "member_tester.h"

Member_test_beside::Member_test_beside(const uint8_t* member, int member_size)
    : bytes(member, member + member_size), test([this] {
        const uint32_t dict_size = decode_dict_size(bytes[5]);
        Member_tester tester(bytes.data(), int(bytes.size()), dict_size);
        return is_valid_dict_size(dict_size) && tester.test_decode() == decode_ok &&
               tester.input_pos() >= tester.input_size();
      }) {}
