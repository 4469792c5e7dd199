// A status block of the test's own name, made and written by the backend's
// writer functions, and mapped by the application's reader.
#pragma once

#include "engine/foundation/status/bestatus.h"
#include "gui/core/backend/status_block.h"

#include <sys/mman.h>
#include <unistd.h>

#include <string>

namespace sktest {

class TestStatusBlock {
  public:
    TestStatusBlock() {
        name_ = "/sktest.progress." + std::to_string(getpid()) + "." + std::to_string(serial_++);
        shm_unlink(name_.c_str());
        map_ = static_cast<BeStatus *>(shm_map(name_.c_str(), sizeof(BeStatus)));
    }
    ~TestStatusBlock() {
        be_status_detach();
        if (map_) shm_unmap(map_, sizeof(BeStatus));
        shm_unlink(name_.c_str());
    }
    // Maps it as the application's block; the writers then write into it.
    bool attach() { return map_ && be_status_attach_named(name_.c_str()); }
    const char *name() const { return name_.c_str(); }
    BeStatus *operator->() { return map_; }
    BeStatus *get() { return map_; }

  private:
    static inline int serial_ = 0;
    std::string name_;
    BeStatus *map_ = nullptr;
};

}  // namespace sktest
