// A status block of a test's own name, made the way the backend makes its
// own, for readers under test; display variables are added by hand.
#pragma once

#include "engine/include/be_status.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace sktest {

class StatusBlockFile {
  public:
    StatusBlockFile() {
        name_ = "/sktest.details." + std::to_string(getpid()) + "." + std::to_string(serial_++);
        shm_unlink(name_.c_str());
        int fd = shm_open(name_.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        if (fd < 0) return;
        if (ftruncate(fd, off_t(kBeStatusSize)) == 0) {
            void *p = mmap(nullptr, kBeStatusSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            if (p != MAP_FAILED) block_ = static_cast<BeStatus *>(p);
        }
        close(fd);
    }
    ~StatusBlockFile() {
        if (block_) munmap(block_, kBeStatusSize);
        shm_unlink(name_.c_str());
    }
    const char *name() const { return name_.c_str(); }
    BeStatus *get() { return block_; }

    static DisplayVar &add_var(BeStatus *s, int at, const char *name, int16_t type, int group,
                               int fmt) {
        DisplayVar &v = s->display_var[at];
        snprintf(v.name, sizeof v.name, "%s", name);
        v.type_code = type;
        v.group_index = uint8_t(group);
        v.fmt_index = uint8_t(fmt);
        return v;
    }

  private:
    static inline int serial_ = 0;
    std::string name_;
    BeStatus *block_ = nullptr;
};

}  // namespace sktest
