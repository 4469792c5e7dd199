// Commands that clone a medium to another medium or to an image file, and
// list the media that may receive a clone. The backend runs as root and the
// target is the peer's choice: every check that keeps the wrong disk or file
// from being overwritten comes before any question and any write.
#include "engine/control/bridge/fe_report.h"
#include "engine/control/bridge/sc_protocol.h"
#include "engine/control/engine/cmd_frame.h"
#include "engine/control/engine/cmd_media.h"
#include "engine/control/engine/scan_engine.h"
#include "engine/foundation/devices/dev_names.h"
#include "engine/foundation/devices/mounts.h"
#include "engine/foundation/globals/be_globals.h"
#include "engine/foundation/loc/loc.h"
#include "engine/foundation/log/log.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/misc/sizes.h"
#include "engine/include/clone_target_info.h"
#include "engine/media/clone/clone.h"
#include "engine/media/diskutil/diskutil.h"
#include "engine/media/media/media.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr int kStCancelled = -5;
constexpr int kStNoMedium = -7;
constexpr int kStNoRoom = -11;
constexpr int kStSame = -12;

bool is_dev_path(const char *p) {
    return p && std::strncmp(p, "/dev/", 5) == 0;
}

// A descriptor of the folder, reached from "/" without following a link in
// any component; -1 otherwise.
int open_dir_no_links(const std::string &dir) {
    if (dir.empty() || dir[0] != '/') return -1;
    int fd = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    size_t pos = 1;
    while (fd >= 0 && pos < dir.size()) {
        size_t end = dir.find('/', pos);
        if (end == std::string::npos) end = dir.size();
        const std::string part = dir.substr(pos, end - pos);
        pos = end + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            close(fd);
            return -1;
        }
        int next = openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        close(fd);
        fd = next;
    }
    return fd;
}

bool user_may_write_dir(const struct stat &st) {
    const uid_t uid = be_real_uid();
    if (uid == 0) return true;
    if (st.st_uid == uid) return (st.st_mode & (S_IWUSR | S_IXUSR)) == (S_IWUSR | S_IXUSR);
    if (st.st_gid == be_real_gid())
        return (st.st_mode & (S_IWGRP | S_IXGRP)) == (S_IWGRP | S_IXGRP);
    return (st.st_mode & (S_IWOTH | S_IXOTH)) == (S_IWOTH | S_IXOTH);
}

// 0 when the real user could make or rewrite the file at path: a new name,
// or the user's own regular file (no link), in a folder the user may write
// and reaches without links. Checked as the real user; nothing is written.
int check_file_target(const char *path, int64_t *existing_size) {
    *existing_size = 0;
    const std::string p = path;
    const size_t slash = p.rfind('/');
    if (p.empty() || p[0] != '/' || slash == std::string::npos) return -1;
    const std::string dir = slash == 0 ? "/" : p.substr(0, slash);
    const std::string base = p.substr(slash + 1);
    if (base.empty() || base == "." || base == "..") return -1;
    BeAsRealUser as_user;
    int dfd = open_dir_no_links(dir);
    if (dfd < 0) return -1;
    struct stat dst {
    }, fst{};
    int r = fstat(dfd, &dst) == 0 && user_may_write_dir(dst) ? 0 : -1;
    if (r == 0 && fstatat(dfd, base.c_str(), &fst, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!S_ISREG(fst.st_mode) || fst.st_uid != be_real_uid() || fst.st_nlink != 1)
            r = -1;
        else
            *existing_size = fst.st_size;
    } else if (r == 0 && errno != ENOENT) {
        r = -1;
    }
    close(dfd);
    return r;
}

// 1 when both paths are disks and share one: only then can a failing drive
// hurt its own source through the writes.
int on_same_drive(const char *a, const char *b) {
    return dev_is_disk_path(a) && dev_is_disk_path(b) && dev_same_disk(a, b);
}

std::string folder_of(const char *path) {
    const std::string p = path;
    const size_t slash = p.rfind('/');
    return slash == 0 || slash == std::string::npos ? "/" : p.substr(0, slash);
}

}  // namespace

int ScanEngine::start_clone_to_media(int32_t source_id, int32_t target_id) {
    CmdFrame frame("-[ScanEngine start_clone_from:to_media:]");
    Media *src = cmd_find_present(source_id);
    Media *dst = cmd_find_present(target_id);
    if (!src) log_printf("Clone to media, no src media id=%d\n", source_id);
    if (!dst) log_printf("Clone to media, no dst media id=%d\n", target_id);
    int st = 0;
    if (!src || !dst) {
        st = kStNoMedium;
    } else if (src == dst) {
        log_printf("Clone, src media and dst media are the same\n");
        st = kStSame;
    }
    if (st != 0) {
        control()->clone_complete(st);
        return frame.exit(st);
    }
    media_close_fp(dst);
    const std::string path = media_get_path(dst) ? media_get_path(dst) : "";
    const std::string name = media_get_name(dst) ? media_get_name(dst) : path;
    return frame.exit(
        start_clone(src, path.c_str(), name.c_str(), media_get_start(dst), media_get_stop(dst), 0));
}

int ScanEngine::start_clone_to_file(int32_t source_id, const std::string &path) {
    CmdFrame frame("-[ScanEngine start_clone_from:to_file:]");
    Media *src = cmd_find_present(source_id);
    int st = 0;
    if (!src) {
        log_printf("Clone to %s, no media id=%d\n", path.c_str(), source_id);
        st = kStNoMedium;
    } else if (path.empty()) {
        log_printf("Clone from %s, no destination file\n", media_get_name(src));
        st = kStNoMedium;
    }
    if (st != 0) {
        control()->clone_complete(st);
        return frame.exit(st);
    }
    log_printf("Clone from %s to file %s\n", media_get_name(src), path.c_str());
    const size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return frame.exit(start_clone(src, path.c_str(), name.c_str(), 0, media_get_size(src), 1));
}

int ScanEngine::start_clone(Media *source, const char *target, const char *name, int64_t dstart,
                            int64_t dstop, int is_file) {
    CmdFrame frame("-[ScanEngine start_clone_from:to:name:dstart:dstop:is_file:]");
    maybe_report_nondefaults();
    const int64_t sstart = media_get_start(source), sstop = media_get_stop(source);
    const int64_t size = sstop - sstart;
    const char *spath = media_get_path(source) ? media_get_path(source) : "";
    const char *sname = media_get_name(source) ? media_get_name(source) : spath;
    auto done = [&](int st) {
        control()->clone_complete(st);
        return frame.exit(st);
    };

    int64_t existing = 0;
    if (is_dev_path(target)) {
        if (diskutil_check_system(target, nullptr) != 0) {
            log_printf("Attempt to clone to boot drive/volume %s\n", target);
            control()->alert(
                loc_string_format("Cloning to %s (%s) would overwrite the boot volume!  Clone "
                                  "cancelled.",
                                  target, name)
                    .c_str());
            return done(-1);
        }
    } else if (check_file_target(target, &existing) != 0) {
        // Written as root: only what the real user could write is taken.
        log_printf("Clone to %s refused: not a new file or a regular file of the user\n", target);
        return done(kStNoMedium);
    }

    if (on_same_drive(spath, target)) {
        log_printf("%s and %s are on the same drive\n", spath, target);
        const std::string title = loc_string_format(
            "Caution: You are attempting to clone from %s (%s) to %s (%s) which are on the same "
            "physical drive.",
            spath, sname, target, name);
        // 0 is the default button, "Cancel".
        if (fe_alert(title.c_str(),
                     loc_str("If you suspect hardware problems with the drive, writing to it is "
                             "usually not a good idea."),
                     loc_str("Cancel"), loc_str("Continue"), nullptr) == 0) {
            log_printf("User abort\n");
            return done(kStCancelled);
        }
    }

    if (is_file) {
        const int64_t free_bytes = fs_free_bytes(folder_of(target).c_str());
        const int64_t room = existing + (free_bytes > 0 ? free_bytes : 0);
        if (room < size) {
            log_printf("Not enough free space on destination, need %lld, have %lld\n",
                       static_cast<long long>(size), static_cast<long long>(room));
            const std::string need = size_text(size);
            const std::string have = size_text(room);
            fe_alert(
                loc_str("There is not enough free space on the destination."),
                loc_string_format("The free space needed on the destination is %s, but only %s is "
                                  "available.",
                                  need.c_str(), have.c_str())
                    .c_str(),
                loc_str("OK"), nullptr, nullptr);
            return done(kStNoRoom);
        }
    } else if (dstop - dstart < size) {
        log_printf("Source %lld bytes larger than destination %lld bytes\n",
                   static_cast<long long>(size), static_cast<long long>(dstop - dstart));
        const std::string title =
            loc_string_format("The clone source won't fit in the destination (%lld bytes short).",
                              static_cast<long long>(size - (dstop - dstart)));
        const std::string msg = loc_string_format("If you proceed, only %lld bytes will be copied.",
                                                  static_cast<long long>(dstop - dstart));
        if (fe_alert(title.c_str(), msg.c_str(), loc_str("Cancel"), loc_str("Proceed"), nullptr) ==
            0) {
            log_printf("User abort\n");
            return done(kStCancelled);
        }
    }

    const int st = media_clone(source, sstart, sstop, target, dstart, dstop);
    log_printf(st == CLONE_DONE ? "Clone completed successfully\n" : "Clone failed\n");
    return done(st);
}

MemBuf *ScanEngine::clone_target_list_for_source(int32_t source_id, int32_t flags) {
    CmdFrame frame("-[ScanEngine clone_target_list_for_source:flags:]");
    MemBuf *out = membuf_new();
    out->element_size = sizeof(CloneTargetInfo);
    Media *src = cmd_find_present(source_id);
    if (!src) {
        frame.exit(kStNoMedium);
        return out;
    }
    const int64_t size = media_get_size(src);
    const char *spath = media_get_path(src);
    MemBuf *all = media_get_all();
    const int32_t n = all ? all->count : 0;
    for (int32_t i = 0; i < n; ++i) {
        Media *m = reinterpret_cast<Media **>(all->data)[i];
        if (!m || !cmd_medium_present(m)) continue;
        CloneTargetInfo rec{};
        rec.media_id = media_get_id(m);
        rec.usability = kCloneTargetFine;
        const char *path = media_get_path(m);
        auto reason = [&](int32_t usability, const std::string &text) {
            rec.usability = usability;
            std::snprintf(rec.message, sizeof rec.message, "%s", text.c_str());
        };
        if (media_is_file(m)) {
            reason(0, loc_str("The destination is a file configured as a scan source, and "
                              "cannot be written to."));
        } else if (m->raid_set) {
            reason(0, loc_str("The destination is a synthesized RAID set, and cannot be written "
                              "to."));
        } else if (m->flags & MEDIA_RAID_MEMBER) {
            reason(0, loc_str("The destination is a RAID component, and cannot be written to."));
        } else if (media_overlaps(src, m) != 0 ||
                   (spath && path &&
                    clone_ranges_meet(spath, media_get_start(src), media_get_start(src) + size,
                                      path, media_get_start(m),
                                      media_get_start(m) + media_get_size(m)) == 1)) {
            reason(0, loc_str("The clone source and destination overlap, so writing to the "
                              "destination could alter the source."));
        } else if (!path || diskutil_check_system(path, nullptr) != 0) {
            reason(0, loc_str("The destination holds the system volume or the workspace, and "
                              "cannot be written to."));
        } else if (on_same_drive(spath, path)) {
            reason(1, loc_str("The clone source and destination are on the same drive. Writing "
                              "to the destination might alter the source if the drive is "
                              "unhealthy."));
        }
        if (rec.usability != 0 && media_get_size(m) < size) {
            const std::string diff = size_text(size - media_get_size(m));
            reason(0, loc_string_format("The destination is smaller than the source by %s.",
                                        diff.c_str()));
        }
        if (rec.usability != 0 || (flags & 1)) membuf_append(out, &rec, 1);
    }
    membuf_free(all);
    frame.exit(0);
    return out;
}
