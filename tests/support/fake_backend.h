// Where the scripted fake backend (fake_backend.cpp) is built.
#pragma once

#include <string>

namespace sktest {

inline std::string fake_backend_program() {
    return SKARVEL_BINARY_DIR "/tests/sktest_fake_backend";
}

}  // namespace sktest
