#include "fslib/regex/regex.h"

#include <memory>
#include <utility>

#include "fslib/regex/onig_library.h"

namespace quorbit {

namespace {

int kind_of(int result) {
  switch (result) {
    case ONIGERR_PREMATURE_END_OF_CHAR_CLASS:
    case ONIGERR_EMPTY_CHAR_CLASS:
      return 1;
    case ONIGERR_END_PATTERN_AT_ESCAPE:
      return 2;
    case ONIGERR_NUMBERED_BACKREF_OR_CALL_NOT_ALLOWED:
    case ONIGERR_INVALID_BACKREF:
    case ONIGERR_TOO_BIG_BACKREF_NUMBER:
      return 3;
    case ONIGERR_END_PATTERN_WITH_UNMATCHED_PARENTHESIS:
    case ONIGERR_UNMATCHED_CLOSE_PARENTHESIS:
      return 4;
    case ONIGERR_END_PATTERN_AT_LEFT_BRACE:
      return 5;
    case ONIGERR_CHAR_CLASS_VALUE_AT_START_OF_RANGE:
    case ONIGERR_CHAR_CLASS_VALUE_AT_END_OF_RANGE:
      return 7;
    case ONIGERR_MEMORY:
      return 8;
    case ONIGERR_UPPER_SMALLER_THAN_LOWER_IN_REPEAT_RANGE:
    case ONIGERR_TOO_BIG_NUMBER_FOR_REPEAT_RANGE:
    case ONIGERR_INVALID_REPEAT_RANGE_PATTERN:
    case ONIGERR_NESTED_REPEAT_OPERATOR:
    case ONIGERR_TARGET_OF_REPEAT_OPERATOR_INVALID:
    case ONIGERR_TARGET_OF_REPEAT_OPERATOR_NOT_SPECIFIED:
      return 9;
    case ONIGERR_MATCH_STACK_LIMIT_OVER:
      return 11;
    default:
      return -1;
  }
}

struct region_deleter {
  void operator()(OnigRegion* region) const { detail::onig().onig_region_free(region, 1); }
};

}  // namespace

regex_error::regex_error(int kind, int code) : std::runtime_error("regex error"), kind_(kind), code_(code) {}

void regex_compile(compiled_regex* out, const char* begin, const char* end, int options, int encoding) {
  const unsigned index = static_cast<unsigned>(encoding);
  if (index == 1 || index > 3) throw std::invalid_argument("regex encoding is not supported");
  const detail::onig_api& api = detail::onig();

  OnigOptionType onigOptions = ONIG_OPTION_NONE;
  if (options & regex_singleline) onigOptions |= ONIG_OPTION_SINGLELINE;
  if (options & regex_icase) onigOptions |= ONIG_OPTION_IGNORECASE;
  if (options & regex_nosubs) onigOptions |= ONIG_OPTION_DONT_CAPTURE_GROUP;

  const OnigSyntaxType* syntax = &api.ruby;
  if (options & regex_basic) {
    syntax = &api.posixBasic;
  } else if (options & regex_extended) {
    syntax = &api.posixExtended;
  } else if (options & regex_grep) {
    syntax = &api.grep;
  } else if (options & regex_egrep) {
    syntax = &api.grep;
    onigOptions |= ONIG_OPTION_EXTEND;
  }

  OnigEncoding onigEncoding = index == 0 ? api.utf8 : index == 2 ? api.utf16le : api.utf16be;
  OnigRegex compiled = nullptr;
  int result = api.onig_new(&compiled, reinterpret_cast<const OnigUChar*>(begin),
                            reinterpret_cast<const OnigUChar*>(end), onigOptions, onigEncoding,
                            const_cast<OnigSyntaxType*>(syntax), nullptr);
  if (result != ONIG_NORMAL) throw regex_error(kind_of(result), result);
  *out = compiled;
}

regex::regex(u8string pattern, int options) : pattern_(std::move(pattern)), options_(options) {
  const char* bytes = pattern_.c_str();
  regex_compile(&compiled_, bytes, bytes + pattern_.size_bytes(), options_, 0);
}

regex::~regex() { regex_free(compiled_); }

regex::regex(regex&& other) noexcept
    : pattern_(std::move(other.pattern_)), options_(other.options_), compiled_(std::exchange(other.compiled_, nullptr)) {}

regex& regex::operator=(regex&& other) noexcept {
  if (this != &other) {
    regex_free(compiled_);
    pattern_ = std::move(other.pattern_);
    options_ = other.options_;
    compiled_ = std::exchange(other.compiled_, nullptr);
  }
  return *this;
}

bool regex_search(const u8string& subject, const regex& re, int matchFlags) {
  return regex_search_range(re, matchFlags, subject.begin(), subject.end());
}

bool regex_search_range(const regex& re, int matchFlags, const u8string::iterator& begin,
                        const u8string::iterator& end) {
  if (begin == end || !re.compiled()) return false;
  return regex_exec(re.compiled(), begin.base(), static_cast<size_t>(end.base() - begin.base()), matchFlags);
}

bool regex_exec(compiled_regex compiled, const char* subject, size_t length, int matchFlags) {
  const detail::onig_api& api = detail::onig();
  std::unique_ptr<OnigRegion, region_deleter> region(api.onig_region_new());
  if (!region) return false;
  OnigOptionType flags = matchFlags == regex_match_not_bol   ? ONIG_OPTION_NOTBOL
                         : matchFlags == regex_match_not_eol ? ONIG_OPTION_NOTEOL
                                                             : ONIG_OPTION_NONE;
  const auto* start = reinterpret_cast<const OnigUChar*>(subject);
  const auto* stop = start + length;
  int result = api.onig_search(static_cast<OnigRegex>(compiled), start, stop, start, stop, region.get(), flags);
  return result >= 0;
}

void regex_free(compiled_regex compiled) {
  if (compiled) detail::onig().onig_free(static_cast<OnigRegex>(compiled));
}

}  // namespace quorbit
