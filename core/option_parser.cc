/*
 * Walks the command line once, turning each word into records in parsed. The constructor sorts the
 * words, and parse_long and parse_short append a record and move index past the words they used:
 * one, or two when the argument is the next word. On an error they fill error_text and return
 * false, and the constructor then drops the records gathered so far.
 */
#include "option_parser.h"

#include <cstring>

namespace {

// A lone "-" counts as a non-option word.
bool is_option_word(const char* word) { return word[0] == '-' && word[1] != '\0'; }

}  // namespace

Option_parser::Option_parser(int argc, const char* const argv[], const Option_def options[],
                             bool in_order) {
  if (argv == nullptr || options == nullptr || argc < 2) return;
  std::vector<std::string> non_options;
  int index = 1;
  while (index < argc) {
    const char* const word = argv[index];
    if (!is_option_word(word)) {
      if (in_order)
        parsed.push_back({0, word});
      else
        non_options.emplace_back(word);
      ++index;
      continue;
    }
    // index moves past "--" so that it is not stored; the last loop takes the words behind it as
    // they are, even those starting with a dash.
    if (std::strcmp(word, "--") == 0) {
      ++index;
      break;
    }
    const char* const next = index + 1 < argc ? argv[index + 1] : nullptr;
    const bool ok = word[1] == '-' ? parse_long(word, next, options, index)
                                   : parse_short(word, next, options, index);
    if (!ok) break;
  }
  if (!error_text.empty()) {
    parsed.clear();
    return;
  }
  // Held-back words precede those behind "--": "a -v -- -x" gives v, a, -x.
  for (std::string& word : non_options) parsed.push_back({0, std::move(word)});
  for (; index < argc; ++index) parsed.push_back({0, argv[index]});
}

bool Option_parser::parse_long(const char* word, const char* next, const Option_def options[],
                               int& index) {
  const char* const name = word + 2;
  const char* const equals = std::strchr(name, '=');
  const size_t length = equals != nullptr ? size_t(equals - name) : std::strlen(name);
  const Option_def* chosen = nullptr;
  bool ambiguous = false;
  // An exact name wins over any prefix match. Otherwise several matches are ambiguous only if they
  // differ in code or argument kind: with verbose and version as distinct options, "--ver" is
  // refused and "--verb" is accepted.
  for (const Option_def* o = options; o->code != 0; ++o) {
    if (o->long_name == nullptr || std::strncmp(o->long_name, name, length) != 0) continue;
    if (std::strlen(o->long_name) == length) {
      chosen = o;
      ambiguous = false;
      break;
    }
    if (chosen == nullptr)
      chosen = o;
    else if (o->code != chosen->code || o->arg_kind != chosen->arg_kind)
      ambiguous = true;
  }
  if (ambiguous) {
    error_text = std::string("option '") + word + "' is ambiguous";
    return false;
  }
  if (chosen == nullptr) {
    error_text = std::string("unrecognized option '") + word + "'";
    return false;
  }
  ++index;
  parsed.push_back({chosen->code, ""});
  const std::string full_name = std::string("option '--") + chosen->long_name + "'";
  if (equals == nullptr) {
    // An optional argument has to follow "=", so the next word is left alone here.
    if (chosen->arg_kind != arg_required) return true;
    if (next == nullptr || next[0] == '\0') {
      error_text = full_name + " requires an argument";
      return false;
    }
    // The next word is taken even if it starts with a dash.
    parsed.back().argument = next;
    ++index;
    return true;
  }
  const char* const value = equals + 1;
  if (chosen->arg_kind == arg_none) {
    error_text = full_name + " doesn't allow an argument";
    return false;
  }
  if (chosen->arg_kind == arg_required && value[0] == '\0') {
    error_text = full_name + " requires an argument";
    return false;
  }
  parsed.back().argument = value;
  return true;
}

bool Option_parser::parse_short(const char* word, const char* next, const Option_def options[],
                                int& index) {
  // In "-vvo name", where only o needs an argument, each v adds a record and o, ending the word,
  // takes "name".
  for (const char* c = word + 1; *c != '\0'; ++c) {
    // The cast keeps a character above 127 from turning negative where char is signed.
    const Option_def* found = options;
    while (found->code != 0 && found->code != static_cast<unsigned char>(*c)) ++found;
    if (found->code == 0) {
      error_text = std::string("invalid option -- '") + *c + "'";
      return false;
    }
    parsed.push_back({found->code, ""});
    if (c[1] == '\0') {
      ++index;
      if (found->arg_kind != arg_required) return true;
      if (next == nullptr || next[0] == '\0') {
        error_text = std::string("option requires an argument -- '") + *c + "'";
        return false;
      }
      parsed.back().argument = next;
      ++index;
      return true;
    }
    // The rest of the word is the argument, not more options: "-ofile" gives o the argument
    // "file".
    if (found->arg_kind != arg_none) {
      parsed.back().argument = c + 1;
      ++index;
      return true;
    }
  }
  return true;
}
