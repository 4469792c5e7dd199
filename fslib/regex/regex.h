#pragma once
// Path patterns: Oniguruma regular expressions over quorbit::u8string,
// compiled once, asked only whether a string contains a match. One compiled
// expression may be searched from several threads at once.
#include <stdexcept>

#include "engine/foundation/u8string/u8string.h"

namespace quorbit {

// An Oniguruma regex, opaque here.
using compiled_regex = void*;

// Option word bits.
enum : int {
  regex_icase = 0x1,
  regex_nosubs = 0x2,
  regex_basic = 0x20,     // POSIX basic syntax
  regex_extended = 0x40,  // POSIX extended syntax
  regex_grep = 0x100,
  regex_egrep = 0x200,    // grep syntax, free-spacing form (blanks and # comments ignored)
  regex_singleline = static_cast<int>(0x80000000u),
};
// What every path pattern of the tools uses.
constexpr int regex_path_options = regex_icase | regex_singleline;

// Match flags of a search.
enum : int { regex_match_not_bol = 1, regex_match_not_eol = 2 };

// what() is "regex error"; kind groups the Oniguruma result kept in code.
class regex_error : public std::runtime_error {
 public:
  regex_error(int kind, int code);
  int kind() const { return kind_; }
  int code() const { return code_; }

 private:
  int kind_;
  int code_;
};

class regex {
 public:
  // Throws regex_error for a bad pattern.
  regex(u8string pattern, int options);
  ~regex();
  regex(regex&& other) noexcept;
  regex& operator=(regex&& other) noexcept;
  regex(const regex&) = delete;
  regex& operator=(const regex&) = delete;

  const u8string& pattern() const { return pattern_; }
  int options() const { return options_; }
  compiled_regex compiled() const { return compiled_; }

 private:
  u8string pattern_;
  int options_;
  compiled_regex compiled_ = nullptr;
};

// Encoding 0 UTF-8, 2 UTF-16LE, 3 UTF-16BE; any other throws
// std::invalid_argument "regex encoding is not supported".
void regex_compile(compiled_regex* out, const char* begin, const char* end, int options, int encoding);
// Whether re matches somewhere in subject; an empty subject never matches.
bool regex_search(const u8string& subject, const regex& re, int matchFlags = 0);
bool regex_search_range(const regex& re, int matchFlags, const u8string::iterator& begin,
                        const u8string::iterator& end);
// A failed search (no match or an error of the search) is false.
bool regex_exec(compiled_regex compiled, const char* subject, size_t length, int matchFlags);
void regex_free(compiled_regex compiled);

}  // namespace quorbit
