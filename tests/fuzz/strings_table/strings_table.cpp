// String tables ("Localizable.strings") ship with translations anyone can
// edit: the tokenizer the table loader runs, then the format check between a
// key and its translation (split at the first NUL of the input).
#include "engine/foundation/loc/loc.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/textconv/texttok.h"

#include <cstdint>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    MemBuf *tokens = membuf_new();
    text_tokenize(text.c_str(), "=;", " \t\n", "//", "/*", "*/", tokens, 0);
    membuf_free(tokens);
    const size_t nul = text.find('\0');
    if (nul != std::string::npos) {
        const std::string key = text.substr(0, nul);
        const std::string translation = text.substr(nul + 1);
        loc_format_matches(key.c_str(), translation.c_str());
        loc_format_matches(translation.c_str(), key.c_str());
    }
    return 0;
}
