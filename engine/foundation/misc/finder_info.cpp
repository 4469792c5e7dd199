#include "engine/foundation/misc/finder_info.h"

#include "engine/foundation/misc/byteorder.h"
#include "engine/foundation/misc/paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

// AppleDouble version 2: big-endian header {magic, version, 16-byte filler,
// entry count}, then {id, offset, length} per entry, then the entries' data.
namespace {

constexpr uint32_t kMagic = 0x00051607;
constexpr uint32_t kVersion = 0x00020000;
constexpr uint32_t kFinderInfoId = 9;
constexpr size_t kHeaderBytes = 26;
constexpr size_t kEntryBytes = 12;
constexpr uint16_t kMaxEntries = 1024;
constexpr char kFiller[17] = "Mac OS X        ";

struct Entry {
    uint32_t id, offset, length;
};

void put_u32(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

bool read_full(int fd, void *buf, size_t n, off_t at) {
    auto *p = static_cast<uint8_t *>(buf);
    while (n) {
        ssize_t r = pread(fd, p, n, at);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= size_t(r);
        at += r;
    }
    return true;
}

bool write_full(int fd, const void *buf, size_t n) {
    auto *p = static_cast<const uint8_t *>(buf);
    while (n) {
        ssize_t r = write(fd, p, n);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= size_t(r);
    }
    return true;
}

// Reads and checks the entry table of an open companion.
bool read_entries(int fd, std::vector<Entry> *entries) {
    struct stat st;
    uint8_t head[kHeaderBytes];
    if (fstat(fd, &st) != 0 || !read_full(fd, head, sizeof head, 0)) return false;
    if (get_u32_be(head) != kMagic || get_u32_be(head + 4) != kVersion) return false;
    const uint16_t n = get_u16_be(head + 24);
    if (n > kMaxEntries) return false;
    std::vector<uint8_t> table(size_t(n) * kEntryBytes);
    if (n && !read_full(fd, table.data(), table.size(), kHeaderBytes)) return false;
    entries->clear();
    for (uint16_t i = 0; i < n; ++i) {
        const uint8_t *e = table.data() + size_t(i) * kEntryBytes;
        Entry en{get_u32_be(e), get_u32_be(e + 4), get_u32_be(e + 8)};
        if (uint64_t(en.offset) + en.length > uint64_t(st.st_size)) return false;
        entries->push_back(en);
    }
    // Entries lie after the table and apart: one written in place must not
    // change the table or another entry.
    std::vector<Entry> by_offset;
    for (const Entry &en : *entries)
        if (en.length) by_offset.push_back(en);
    std::sort(by_offset.begin(), by_offset.end(),
              [](const Entry &a, const Entry &b) { return a.offset < b.offset; });
    uint64_t end = kHeaderBytes + uint64_t(n) * kEntryBytes;
    for (const Entry &en : by_offset) {
        if (en.offset < end) return false;
        end = uint64_t(en.offset) + en.length;
    }
    return true;
}

const Entry *find_entry(const std::vector<Entry> &entries, uint32_t id) {
    for (const Entry &e : entries)
        if (e.id == id) return &e;
    return nullptr;
}

bool is_regular_file(const char *path, struct stat *st) {
    return path && lstat(path, st) == 0 && S_ISREG(st->st_mode);
}

// Opens an existing companion: 1 opened, 0 none there, -1 refused.
int open_companion(const char *companion, int flags, int *fd) {
    struct stat st;
    if (lstat(companion, &st) != 0) return errno == ENOENT ? 0 : -1;
    if (!S_ISREG(st.st_mode)) return -1;
    *fd = open(companion, flags | O_NOFOLLOW | O_CLOEXEC);
    return *fd < 0 ? -1 : 1;
}

// Writes a new companion beside the old one with a Finder information entry
// added in front of the old entries, then puts it in place.
int rewrite_with_finder_info(const char *companion, int old_fd, const std::vector<Entry> &old,
                             const uint8_t info[FINDER_INFO_SIZE], const struct stat &owner) {
    char tmp[1024];
    if (snprintf(tmp, sizeof tmp, "%s.XXXXXX", companion) >= int(sizeof tmp)) return -1;
    int fd = mkostemp(tmp, O_CLOEXEC);
    if (fd < 0) return -1;
    bool ok = true;
    const size_t n = old.size() + 1;
    std::vector<uint8_t> head(kHeaderBytes + n * kEntryBytes, 0);
    put_u32(head.data(), kMagic);
    put_u32(head.data() + 4, kVersion);
    memcpy(head.data() + 8, kFiller, 16);
    head[24] = uint8_t(n >> 8);
    head[25] = uint8_t(n);
    uint64_t at = head.size();
    uint8_t *e = head.data() + kHeaderBytes;
    put_u32(e, kFinderInfoId);
    put_u32(e + 4, uint32_t(at));
    put_u32(e + 8, FINDER_INFO_SIZE);
    at += FINDER_INFO_SIZE;
    for (const Entry &en : old) {
        e += kEntryBytes;
        if (at + en.length > UINT32_MAX) ok = false;
        put_u32(e, en.id);
        put_u32(e + 4, uint32_t(at));
        put_u32(e + 8, en.length);
        at += en.length;
    }
    ok = ok && write_full(fd, head.data(), head.size()) && write_full(fd, info, FINDER_INFO_SIZE);
    std::vector<uint8_t> buf(1 << 16);
    for (const Entry &en : old) {
        for (uint32_t done = 0; ok && done < en.length;) {
            size_t chunk = std::min<size_t>(buf.size(), en.length - done);
            ok = read_full(old_fd, buf.data(), chunk, off_t(en.offset) + done) &&
                 write_full(fd, buf.data(), chunk);
            done += uint32_t(chunk);
        }
    }
    if (ok) {
        if (fchown(fd, owner.st_uid, owner.st_gid) != 0) {
            // Not permitted when not root: the companion stays the writer's.
        }
        ok = fchmod(fd, owner.st_mode & 0666) == 0 && fsync(fd) == 0;
    }
    ok = close(fd) == 0 && ok;
    if (ok && rename(tmp, companion) == 0) return 0;
    unlink(tmp);
    return -1;
}

}  // namespace

int appledouble_path(const char *path, char *dst, size_t size) {
    const char *base = path_basename(path);
    int n = snprintf(dst, size, "%.*s._%s", int(base - path), path, base);
    return n >= 0 && size_t(n) < size ? 0 : -1;
}

int path_get_finder_info(const char *path, uint8_t info[FINDER_INFO_SIZE]) {
    memset(info, 0, FINDER_INFO_SIZE);
    struct stat st;
    char companion[1024];
    if (!is_regular_file(path, &st) || appledouble_path(path, companion, sizeof companion))
        return -1;
    int fd = -1;
    int opened = open_companion(companion, O_RDONLY, &fd);
    if (opened <= 0) return opened;
    std::vector<Entry> entries;
    int result = -1;
    if (read_entries(fd, &entries)) {
        result = 0;
        if (const Entry *e = find_entry(entries, kFinderInfoId)) {
            uint32_t n = std::min<uint32_t>(e->length, FINDER_INFO_SIZE);
            if (!read_full(fd, info, n, e->offset)) result = -1;
        }
    }
    close(fd);
    return result;
}

int path_set_finder_info(const char *path, uint32_t type, uint32_t creator) {
    struct stat st;
    char companion[1024];
    if (!is_regular_file(path, &st) || appledouble_path(path, companion, sizeof companion))
        return -1;
    uint8_t codes[8];
    put_u32(codes, type);
    put_u32(codes + 4, creator);

    int fd = -1;
    int opened = open_companion(companion, O_RDWR, &fd);
    if (opened < 0) return -1;
    std::vector<Entry> entries;
    if (opened == 1) {
        struct stat cst;
        int result = -1;
        if (read_entries(fd, &entries) && fstat(fd, &cst) == 0) {
            const Entry *e = find_entry(entries, kFinderInfoId);
            if (e && e->length >= 8) {
                // The entry is there: change the codes where they lie.
                result = pwrite(fd, codes, 8, e->offset) == 8 && fsync(fd) == 0 ? 0 : -1;
            } else if (!e) {
                uint8_t info[FINDER_INFO_SIZE] = {};
                memcpy(info, codes, 8);
                result = rewrite_with_finder_info(companion, fd, entries, info, cst);
            }
        }
        close(fd);
        return result;
    }
    uint8_t info[FINDER_INFO_SIZE] = {};
    memcpy(info, codes, 8);
    return rewrite_with_finder_info(companion, -1, entries, info, st);
}
