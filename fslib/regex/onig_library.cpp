#include "fslib/regex/onig_library.h"

#include <dlfcn.h>

#include <stdexcept>
#include <string>

#ifndef SKARVEL_ONIG_SONAME
#define SKARVEL_ONIG_SONAME "libonig.so.5"
#endif

namespace quorbit::detail {

namespace {

void* open_library() {
  for (const char* name : {SKARVEL_ONIG_SONAME, "libonig.so"}) {
    if (void* handle = dlopen(name, RTLD_NOW | RTLD_LOCAL)) return handle;
  }
  const char* why = dlerror();
  throw std::runtime_error(std::string("cannot load Oniguruma: ") + (why ? why : SKARVEL_ONIG_SONAME));
}

template <class T>
void bind(void* handle, T& out, const char* name) {
  void* symbol = dlsym(handle, name);
  if (!symbol) throw std::runtime_error(std::string("Oniguruma lacks ") + name);
  out = reinterpret_cast<T>(symbol);
}

void copy_syntax(void* handle, OnigSyntaxType& out, const char* name) {
  OnigSyntaxType* syntax = nullptr;
  bind(handle, syntax, name);
  out = *syntax;
  out.op2 |= ONIG_SYN_OP2_PLUS_POSSESSIVE_INTERVAL;
}

onig_api load() {
  void* handle = open_library();  // kept for the life of the process
  onig_api api{};
  decltype(&::onig_initialize) initialize = nullptr;
  bind(handle, initialize, "onig_initialize");
  bind(handle, api.onig_new, "onig_new");
  bind(handle, api.onig_free, "onig_free");
  bind(handle, api.onig_search, "onig_search");
  bind(handle, api.onig_region_new, "onig_region_new");
  bind(handle, api.onig_region_free, "onig_region_free");
  bind(handle, api.utf8, "OnigEncodingUTF8");
  bind(handle, api.utf16le, "OnigEncodingUTF16_LE");
  bind(handle, api.utf16be, "OnigEncodingUTF16_BE");
  copy_syntax(handle, api.ruby, "OnigSyntaxRuby");
  copy_syntax(handle, api.posixBasic, "OnigSyntaxPosixBasic");
  copy_syntax(handle, api.posixExtended, "OnigSyntaxPosixExtended");
  copy_syntax(handle, api.grep, "OnigSyntaxGrep");
  OnigEncoding encodings[] = {api.utf8, api.utf16le, api.utf16be};
  if (initialize(encodings, 3) != ONIG_NORMAL) throw std::runtime_error("Oniguruma failed to initialise");
  return api;
}

}  // namespace

const onig_api& onig() {
  static const onig_api api = load();
  return api;
}

}  // namespace quorbit::detail
