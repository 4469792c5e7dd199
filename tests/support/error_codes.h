// Whether the engine's anomalous-condition list holds a code.
#pragma once

#include "engine/foundation/errors/errors.h"

#include <cstdlib>
#include <sstream>
#include <string>

namespace sktest {

// True when code is on the engine list, alone or recorded with an errno
// (errno * 1000 + code).
inline bool engine_error_recorded(int code) {
    const char *text = engine_errors_string_or_null();
    if (!text) return false;
    std::string list(text);
    for (char &c : list)
        if (c == '[' || c == ']') c = ' ';
    std::istringstream words(list);
    std::string w;
    while (words >> w) {
        const size_t star = w.find('*');
        const long value = atol(w.c_str() + (star == std::string::npos ? 0 : star + 1));
        if (value == code || (value >= 1000 && value % 1000 == code)) return true;
    }
    return false;
}

}  // namespace sktest
