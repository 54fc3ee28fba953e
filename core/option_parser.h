// A table-driven parser of short options (clusters such as -vvo name) and
// long options (--name=value, --name value, any unique prefix of the name).
// It prints nothing: the first error is kept in error_text.
#pragma once

#include <string>
#include <vector>

enum Arg_kind {
  arg_none,
  arg_required,
  arg_optional,  // an argument only when written in the same word
};

// A table of these ends with a record whose code is 0. `code` is the short
// option's character, or from 256 up for an option with only a long form.
struct Option_def {
  int code;
  const char* long_name;  // null when there is no long form
  Arg_kind arg_kind;
};

// `code` 0 marks a non-option word, held in `argument`.
struct Parsed_option {
  int code;
  std::string argument;
};

class Option_parser {
 public:
  // Without `in_order`, the non-option words follow all the options.
  Option_parser(int argc, const char* const argv[], const Option_def options[],
                bool in_order = false);

  std::string error_text;  // empty when the command line was parsed
  std::vector<Parsed_option> parsed;

 private:
  bool parse_long(const char* word, const char* next, const Option_def options[], int& index);
  bool parse_short(const char* word, const char* next, const Option_def options[], int& index);
};
