#pragma once
// Oniguruma, loaded at run time with local symbols so that its POSIX-named
// exports (regcomp, regexec, regfree) never replace the C library's.
#define ONIG_ESCAPE_REGEX_T_COLLISION 1
#define ONIG_ESCAPE_UCHAR_COLLISION 1
#include <oniguruma.h>

namespace quorbit::detail {

struct onig_api {
  decltype(&::onig_new) onig_new;
  decltype(&::onig_free) onig_free;
  decltype(&::onig_search) onig_search;
  decltype(&::onig_region_new) onig_region_new;
  decltype(&::onig_region_free) onig_region_free;
  OnigEncoding utf8;
  OnigEncoding utf16le;
  OnigEncoding utf16be;
  // Copies of the library's syntaxes in which a repeat range with its
  // minimum above its maximum (a{3,1}) is an error, as patterns have always
  // been checked; this release would otherwise read it as a{1,3}.
  OnigSyntaxType ruby;
  OnigSyntaxType posixBasic;
  OnigSyntaxType posixExtended;
  OnigSyntaxType grep;
};

// Loaded and initialised once; std::runtime_error when it cannot be.
const onig_api& onig();

}  // namespace quorbit::detail
