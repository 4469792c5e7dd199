// Reader tests: images with a position-dependent byte pattern, a fresh
// settings registry with "anti_starve_msec" declared, clear status flags,
// and a small test medium that can hide its size, refuse long reads and fail
// a byte range.
#pragma once

#include "engine/foundation/file/fault_file.h"
#include "engine/foundation/file/file.h"
#include "engine/foundation/file/file_internal.h"
#include "engine/foundation/loc/loc.h"
#include "engine/foundation/settings/fm_registry.h"
#include "engine/foundation/status/bestatus.h"
#include "engine/foundation/trace/trace.h"
#include "engine/media/readahead/readahead.h"
#include "tests/engine/foundation/settings/registry_fixture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sys/stat.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace sktest {

constexpr int32_t kBs = 512;

// Every byte depends on its offset and its block, so a shifted or stale
// byte shows.
inline uint8_t pattern_byte(uint64_t off) { return uint8_t(off * 7 + (off >> 9) * 13 + 1); }

// The first offset in [off, off + n) whose byte is not the pattern, or -1.
inline int64_t pattern_mismatch(const uint8_t *p, uint64_t off, int64_t n) {
    for (int64_t i = 0; i < n; ++i)
        if (p[i] != pattern_byte(off + uint64_t(i))) return int64_t(off) + i;
    return -1;
}

inline bool all_zero(const uint8_t *p, int64_t n) {
    for (int64_t i = 0; i < n; ++i)
        if (p[i]) return false;
    return true;
}

inline std::string make_image(const std::filesystem::path &dir, const char *name, int64_t bytes) {
    const std::string path = (dir / name).string();
    std::vector<uint8_t> data(static_cast<size_t>(bytes));
    for (int64_t i = 0; i < bytes; ++i) data[size_t(i)] = pattern_byte(uint64_t(i));
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(data.data()), bytes);
    return path;
}

struct ReaderShape {
    int32_t buffer_size = 4096;
    int32_t buffer_count = 4;
    int32_t lookahead = 1000;
    int64_t first_block = 0;
    int64_t end_block = 0;
    int32_t threaded = 0;
    int32_t stdio = 0;
};

inline RdReader *open_reader(const std::string &path, const ReaderShape &s, MemBuf *area = nullptr) {
    RdParams p{};
    p.path = path.c_str();
    p.block_size = kBs;
    p.first_block = s.first_block;
    p.end_block = s.end_block;
    p.lookahead_size = s.lookahead;
    p.buffer_size = s.buffer_size;
    p.buffer_count = s.buffer_count;
    p.threaded = s.threaded;
    p.stdio = s.stdio;
    p.area = area;
    return rd_new(&p);
}

inline void close_reader(RdReader **r) {
    rd_close_files(*r);
    rd_free(*r);
    *r = nullptr;
}

// Waits up to two seconds for cond.
template <typename Cond>
bool eventually(Cond cond) {
    for (int i = 0; i < 400; ++i) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return cond();
}

// A medium served from an image: it can hide its size (as a medium that
// cannot tell it), refuse reads longer than max_read (EINVAL), and fail
// reads that overlap [bad_start, bad_end) (EIO).
struct TestMedium {
    std::string name, image;
    bool sizeless = false;
    int32_t max_read = 0;
    int64_t bad_start = 0, bad_end = 0;
};

inline int32_t test_medium_read(File *f, void *buf, int32_t length) {
    const TestMedium *m = static_cast<const TestMedium *>(f->vf->data);
    const int64_t off = f->position;
    if ((m->max_read > 0 && length > m->max_read) ||
        (off < m->bad_end && off + length > m->bad_start)) {
        f->last_error = m->max_read > 0 && length > m->max_read ? EINVAL : EIO;
        errno = f->last_error;
        return -1;
    }
    const ssize_t n = pread(f->fd, buf, size_t(length), off);
    if (n < 0) return -1;
    f->position += n;
    return int32_t(n);
}

inline File *test_medium_open(File *f, const char *mode, uint32_t type) {
    const TestMedium *m = static_cast<const TestMedium *>(f->vf->data);
    return file_open_backing(f, m->image.c_str(), mode, type, kBs);
}

inline int64_t test_medium_size(File *f) {
    const TestMedium *m = static_cast<const TestMedium *>(f->vf->data);
    if (m->sizeless) return -1;
    struct stat sb;
    return stat(m->image.c_str(), &sb) == 0 ? sb.st_size : -1;
}

inline const FileVfOps kTestMediumOps = {
    test_medium_open, nullptr, nullptr, nullptr, test_medium_read,  nullptr, nullptr, nullptr,
    nullptr,          nullptr, nullptr, nullptr, nullptr,           nullptr, test_medium_size,
    nullptr};

// Registers m under its name for the life of the object.
class ScopedMedium {
public:
    explicit ScopedMedium(TestMedium &m) : name_(m.name) {
        file_vf_register(name_.c_str(), &kTestMediumOps, &m);
    }
    ~ScopedMedium() { file_vf_unregister(name_.c_str()); }
    ScopedMedium(const ScopedMedium &) = delete;
    ScopedMedium &operator=(const ScopedMedium &) = delete;

private:
    std::string name_;
};

class ReaderTest : public RegistryTest {
protected:
    void SetUp() override {
        RegistryTest::SetUp();
        rd_register_prefs();
        set_anti_starve(0);
        clear_flags();
        ASSERT_TRUE(dir.ok());
    }
    void TearDown() override {
        clear_flags();
        rd_set_suspending_hook(nullptr);
        debug_settings()->flags = 0;
        debug_settings()->values[1] = 0;
        RegistryTest::TearDown();
    }
    static void clear_flags() {
        // The application sets them from another process at any time.
        __atomic_store_n(&bestatus()->abort_flag, 0, __ATOMIC_RELAXED);
        __atomic_store_n(&bestatus()->early_end_flag, 0, __ATOMIC_RELAXED);
    }
    static void set_anti_starve(int64_t ms) {
        FmInfoNode *scanning = fm_node_get(loc_str("Scanning"), FM_KIND_GROUP);
        ASSERT_EQ(fm_property_set_int(scanning, fm_desc(FmProp::anti_starve_msec), ms), 0);
    }

    TempDir dir{"skrd"};
};

}  // namespace sktest
