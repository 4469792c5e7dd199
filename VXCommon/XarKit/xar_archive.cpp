/*
 * Reads, writes and extracts XAR archives through libarchive. Reading walks the headers once into
 * a list of XarFile objects and frees the handle; extractFile later opens the archive again by its
 * path and finds the entry by index and name. Writing keeps one handle, which the first added
 * entry opens and closeArchive finishes, so options have to be set before anything is added.
 * Before extraction, names and link targets are checked as text, and symbolic links also against
 * those already taken for the same folder. Reports gather in errors_, which extractFile hands over
 * and empties.
 */
#include "VXCommon/XarKit/xar_archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>
#include <utility>

namespace xarkit {

// The caller owns the handle and releases it with archive_read_free. Null when libarchive cannot
// allocate one.
struct archive *newReader() {
    struct archive *a = archive_read_new();
    if (a) archive_read_support_format_xar(a);
    return a;
}

// Rebuilds the name from its parts, dropping empty ones and ".": "./a//b/" becomes "a/b". A ".."
// is refused wherever it stands, so "a/../b" fails although it would stay inside. A name with
// nothing left, such as "./", is refused too.
std::optional<std::string> safeRelativePath(const std::string &name) {
    if (name.empty() || name.size() > kMaxPathLength || name[0] == '/' ||
        name.find('\0') != std::string::npos)
        return std::nullopt;
    std::string out;
    size_t at = 0;
    // The bound is <= because at may equal the length after a trailing slash; the last part sets
    // at to size + 1, which ends the loop.
    while (at <= name.size()) {
        size_t end = name.find('/', at);
        if (end == std::string::npos) end = name.size();
        const std::string part = name.substr(at, end - at);
        if (part == "..") return std::nullopt;
        if (!part.empty() && part != ".") out += (out.empty() ? "" : "/") + part;
        at = end + 1;
    }
    if (out.empty()) return std::nullopt;
    return out;
}

// Judges the text alone and knows nothing of other links; LinkSet does that part. For "a/b/l" the
// depth starts at 2, so "../../c" goes 1, 0, 1 and passes, while "../../../c" reaches -1 and
// fails. Each slash in entryPath counts as a folder, so the path must already be in the form
// safeRelativePath returns.
bool linkStaysInside(const std::string &entryPath, const std::string &target) {
    if (target.empty() || target[0] == '/') return false;
    // Depth of the folder the link lies in, then the target walked from it.
    long depth = 0;
    for (char c : entryPath)
        if (c == '/') ++depth;
    size_t at = 0;
    while (at <= target.size()) {
        size_t end = target.find('/', at);
        if (end == std::string::npos) end = target.size();
        const std::string part = target.substr(at, end - at);
        if (part == "..") {
            // Tested at every step, not at the end: from the top folder "../x" would finish at
            // depth 0 again although it had left.
            if (--depth < 0) return false;
        } else if (!part.empty() && part != ".") {
            ++depth;
        }
        at = end + 1;
    }
    return true;
}

namespace {

// Drops only the empty parts; "." and ".." are kept because resolvesInside has to walk them.
std::vector<std::string> components(const std::string &path) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at <= path.size()) {
        size_t end = path.find('/', at);
        if (end == std::string::npos) end = path.size();
        if (end > at) out.push_back(path.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

std::string joined(const std::vector<std::string> &parts) {
    std::string out;
    for (const std::string &p : parts) out += (out.empty() ? "" : "/") + p;
    return out;
}

// More links than this on one way are refused, as the kernel refuses them.
constexpr int kMaxHops = 40;

}  // namespace

// Walks the target part by part as the file system would, replacing a link met on the way by its
// own target. With "d/up" -> ".." taken, "x" -> "d/up/.." walks to d, meets the link at d/up, goes
// back to the top through its "..", and the last ".." finds at empty: refused. By text alone the
// depths 1, 2, 1 would pass.
bool LinkSet::resolvesInside(const std::string &entryPath, const std::string &target,
                             std::vector<std::string> *visited) const {
    if (target.empty() || target[0] == '/') return false;
    std::vector<std::string> todo = components(target), folder = components(entryPath);
    // A relative target starts from the folder holding the link, so the link's own name is removed
    // and the folder's parts are walked first. They may be links themselves.
    if (!folder.empty()) folder.pop_back();
    // Parts still to walk, last first.
    todo.insert(todo.begin(), folder.begin(), folder.end());
    std::reverse(todo.begin(), todo.end());
    std::vector<std::string> at;
    int hops = 0;
    while (!todo.empty()) {
        const std::string part = std::move(todo.back());
        todo.pop_back();
        if (part == ".") continue;
        if (part == "..") {
            if (at.empty()) return false;
            at.pop_back();
            continue;
        }
        at.push_back(part);
        const std::string here = joined(at);
        // Names that are no link yet are noted as well, since a link may be made there later and
        // change this result.
        visited->push_back(here);
        const auto link = links_.find(here);
        if (link == links_.end()) continue;
        if (++hops > kMaxHops || link->second.empty() || link->second[0] == '/') return false;
        at.pop_back();
        const std::vector<std::string> more = components(link->second);
        todo.insert(todo.end(), more.rbegin(), more.rend());
    }
    return true;
}

// The entry must already be in links_, as at() throws otherwise. The paths passed are recorded
// only when the link resolves inside.
bool LinkSet::check(const std::string &entryPath) {
    std::vector<std::string> visited;
    if (!resolvesInside(entryPath, links_.at(entryPath), &visited)) return false;
    for (const std::string &v : visited) passed_by_[v].push_back(entryPath);
    return true;
}

bool LinkSet::add(const std::string &entryPath, const std::string &target) {
    // The same link again (extracted twice) was checked already; another
    // target under a name taken would change where the others lead.
    if (const auto taken = links_.find(entryPath); taken != links_.end())
        return taken->second == target;
    // Stored before the check, because check reads the target from links_ and a walk that comes
    // back to this name must meet the new link.
    links_[entryPath] = target;
    bool inside = check(entryPath);
    // Links that passed this name before now go through the new link.
    const auto passed = passed_by_.find(entryPath);
    if (inside && passed != passed_by_.end()) {
        // A copy, because check appends to the lists in passed_by_ and could reallocate the very
        // one being walked.
        const std::vector<std::string> earlier = passed->second;
        // A name in passed_by_ may belong to a link that was refused and erased since; count skips
        // it before check would look it up.
        for (const std::string &other : earlier)
            if (other != entryPath && links_.count(other) && !check(other)) inside = false;
    }
    // Taking the link out again leaves the targets of the earlier links as they were before this
    // call.
    if (!inside) links_.erase(entryPath);
    return inside;
}

}  // namespace xarkit

namespace {

// The hard link flag is asked first, as the file type does not tell a hard link from the file it
// names.
std::string typeName(mode_t type, bool hardlink) {
    if (hardlink) return "hardlink";
    switch (type) {
        case AE_IFREG: return "file";
        case AE_IFDIR: return "directory";
        case AE_IFLNK: return "symlink";
        default: return "other";
    }
}

// Copies all it needs out of the entry, whose strings belong to libarchive and do not outlast it.
// Used for entries read and entries added alike, so both carry the same properties.
std::shared_ptr<XarFile> fileOf(struct archive_entry *e, size_t index) {
    auto f = std::make_shared<XarFile>();
    const char *path = archive_entry_pathname(e);
    f->path_ = path ? path : "";
    f->type_ = archive_entry_filetype(e);
    f->size_ = archive_entry_size_is_set(e) ? archive_entry_size(e) : 0;
    const char *hard = archive_entry_hardlink(e);
    const char *sym = archive_entry_symlink(e);
    f->hardlink_ = hard != nullptr;
    // A hard link's target goes before a symbolic one; hardlink_ tells later which kind link_
    // holds.
    f->link_ = hard ? hard : sym ? sym : "";
    f->index_ = index;
    char mode[16];
    // Octal without a leading zero: permissions 0644 give "644".
    snprintf(mode, sizeof mode, "%o", unsigned(archive_entry_perm(e)));
    f->props_ = {{"path", f->path_},
                 {"type", typeName(f->type_, f->hardlink_)},
                 {"size", std::to_string(f->size_)},
                 {"mode", mode}};
    if (archive_entry_mtime_is_set(e)) f->props_["mtime"] = std::to_string(archive_entry_mtime(e));
    if (archive_entry_atime_is_set(e)) f->props_["atime"] = std::to_string(archive_entry_atime(e));
    if (archive_entry_ctime_is_set(e)) f->props_["ctime"] = std::to_string(archive_entry_ctime(e));
    if (!f->link_.empty()) f->props_["link"] = f->link_;
    return f;
}

}  // namespace

namespace xarkit {

bool readEntries(struct archive *a, std::vector<std::shared_ptr<XarFile>> &files,
                 std::vector<XarError> &errors) {
    struct archive_entry *e = nullptr;
    for (;;) {
        const int r = archive_read_next_header(a, &e);
        if (r == ARCHIVE_EOF) break;
        // Warnings still deliver a usable header; only codes below ARCHIVE_WARN end the walk.
        // Damage after the first kept entry leaves the list as read so far and adds a report,
        // while damage with nothing kept makes the whole read fail.
        if (r < ARCHIVE_WARN) {
            if (files.empty()) return false;
            const char *text = archive_error_string(a);
            errors.push_back({r, archive_errno(a), std::nullopt,
                              text ? std::optional<std::string>(text) : std::nullopt,
                              std::nullopt});
            break;
        }
        // Stops the walk when one more header follows a full list; the entries already kept stay
        // usable.
        if (files.size() >= kMaxEntries) {
            errors.push_back({ARCHIVE_FATAL, E2BIG, std::nullopt, std::nullopt, std::nullopt});
            break;
        }
        auto f = fileOf(e, files.size());
        if (f->path_.size() > kMaxPathLength || f->size_ < 0 || f->size_ > kMaxEntrySize) {
            errors.push_back({ARCHIVE_FAILED, EINVAL, f->path_, "entry out of bounds", EINVAL});
            continue;
        }
        files.push_back(std::move(f));
    }
    return true;
}

}  // namespace xarkit

namespace {

// The map would give the names alphabetically, "atime" first; this table sets the order
// propEnumerator returns.
const char *kPropOrder[] = {"path", "type", "size", "mode", "mtime", "atime", "ctime", "link"};

}  // namespace

std::optional<std::string> XarFile::valueForKey(const std::string &key) const {
    auto it = props_.find(key);
    if (it == props_.end() || it->second.empty()) return std::nullopt;
    return it->second;
}

bool XarFile::setValueForKey(const std::string &, const std::string &) {
    return false;
}

std::vector<std::string> XarFile::propEnumerator() const {
    std::vector<std::string> out;
    for (const char *key : kPropOrder)
        if (props_.count(key)) out.push_back(key);
    return out;
}

std::shared_ptr<XarArchive> XarArchive::archiveForReadingAtPath(const std::string &path) {
    return initWithPath(path, 0);
}

std::shared_ptr<XarArchive> XarArchive::archiveForWritingAtPath(const std::string &path) {
    return initWithPath(path, 1);
}

// The constructor is private, so make_shared cannot be used. After an early return the destructor
// closes the descriptor and frees the handle.
std::shared_ptr<XarArchive> XarArchive::initWithPath(const std::string &path, int mode) {
    std::shared_ptr<XarArchive> x(new XarArchive);
    x->mode_ = mode;
    x->path_ = path;
    if (mode == 1) {
        // O_TRUNC empties an existing file right here, before anything is added. O_NOFOLLOW makes
        // the open fail when the last part of the path is a symbolic link.
        x->fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (x->fd_ < 0) return nullptr;
        x->xar_ = archive_write_new();
        if (!x->xar_ || archive_write_set_format_xar(x->xar_) != ARCHIVE_OK) return nullptr;
        return x;
    }
    if (mode != 0) return nullptr;
    x->xar_ = xarkit::newReader();
    if (!x->xar_ || !x->readEntries()) return nullptr;
    return x;
}

// The whole table of contents is read once; extraction reads the archive
// again up to the entry it wants.
bool XarArchive::readEntries() {
    const bool ok = archive_read_open_filename(xar_, path_.c_str(), 65536) == ARCHIVE_OK &&
                    xarkit::readEntries(xar_, files_, errors_);
    // The handle is freed on success and failure alike, so xar() is null for an archive opened for
    // reading. Only path_ leads back to the data, and the file has to stay in place for
    // extraction.
    archive_read_free(xar_);
    xar_ = nullptr;
    opened_ = true;
    return ok;
}

// Finishes an archive still being written; reports made at this point are lost with the object.
XarArchive::~XarArchive() {
    closeArchive();
}

// Call it before the first entry: libarchive takes options only while the handle is not yet
// opened, and adding opens it.
bool XarArchive::setOption(const std::string &key, const std::string &value) {
    if (mode_ != 1 || !xar_) return false;
    return archive_write_set_format_option(xar_, "xar", key.c_str(), value.c_str()) == ARCHIVE_OK;
}

// Opening waits for the first entry, which leaves time for setOption. After a failure opened_
// stays false, so the next call tries again.
bool XarArchive::ensureOpenForWriting() {
    if (mode_ != 1 || !xar_) return false;
    if (!opened_) {
        if (archive_write_open_fd(xar_, fd_) != ARCHIVE_OK) {
            addError(ARCHIVE_FATAL, nullptr);
            return false;
        }
        opened_ = true;
    }
    return true;
}

void XarArchive::closeArchive() {
    if (mode_ == 1 && xar_) {
        // Opened here if nothing was added, so that an archive without entries is written out too.
        // The error is taken before the handle that holds it is freed.
        if (ensureOpenForWriting() && archive_write_close(xar_) != ARCHIVE_OK)
            addError(ARCHIVE_FATAL, nullptr);
        archive_write_free(xar_);
        xar_ = nullptr;
    }
    // libarchive does not close a descriptor given to archive_write_open_fd. This comes last
    // because archive_write_close still writes through it.
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

// Reads the library's last error, so it must run before another call on the handle replaces it.
void XarArchive::addError(int severity, const XarFile *file) {
    XarError e;
    e.severity = severity;
    e.error = xar_ ? archive_errno(xar_) : 0;
    if (file) {
        e.file = file->path_;
        const char *text = xar_ ? archive_error_string(xar_) : nullptr;
        if (text) {
            e.string = text;
            e.errnum = e.error;
        }
    }
    errors_.push_back(std::move(e));
}

std::shared_ptr<XarFile> XarArchive::addPath(const std::string &path) {
    if (!ensureOpenForWriting()) return nullptr;
    struct stat st;
    // lstat, so that a symbolic link is stored as a link and not as what it points to.
    if (lstat(path.c_str(), &st) != 0) return nullptr;
    size_t skip = 0;
    while (skip < path.size() && path[skip] == '/') ++skip;
    const std::string name = path.substr(skip);
    // A path of slashes alone, such as "/", leaves no name to store.
    if (name.empty()) return nullptr;
    int fd = -1;
    if (S_ISREG(st.st_mode)) {
        // The path may have been replaced since lstat, so the opened file is checked again and its
        // own status goes into the header. O_NONBLOCK keeps the open from hanging on a pipe put
        // there meanwhile.
        fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            if (fd >= 0) ::close(fd);
            return nullptr;
        }
    } else if (!S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode)) {
        return nullptr;
    }
    struct archive_entry *e = archive_entry_new();
    archive_entry_copy_stat(e, &st);
    archive_entry_set_pathname(e, name.c_str());
    if (S_ISLNK(st.st_mode)) {
        char target[PATH_MAX];
        // readlink writes no terminating zero; one byte is kept back for it.
        const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
        if (n < 0) {
            archive_entry_free(e);
            return nullptr;
        }
        target[n] = 0;
        archive_entry_set_symlink(e, target);
    }
    auto file = fileOf(e, files_.size());
    bool ok = archive_write_header(xar_, e) >= ARCHIVE_WARN;
    if (!ok) addError(ARCHIVE_FAILED, file.get());
    if (ok && fd >= 0) {
        // The file may have changed size since its status: exactly the
        // header's size is written.
        char buffer[65536];
        int64_t left = st.st_size;
        while (ok && left > 0) {
            const ssize_t r = read(fd, buffer, size_t(std::min<int64_t>(left, sizeof buffer)));
            if (r < 0 && errno == EINTR) continue;
            // Zero bytes read means the file became shorter than the header says, which fails the
            // entry. Bytes added to the file since are left out.
            if (r <= 0) {
                ok = false;
                break;
            }
            if (archive_write_data(xar_, buffer, size_t(r)) != r) ok = false;
            left -= r;
        }
        if (!ok) addError(ARCHIVE_FAILED, file.get());
    }
    if (fd >= 0) ::close(fd);
    archive_entry_free(e);
    if (!ok) return nullptr;
    files_.push_back(file);
    return file;
}

std::shared_ptr<XarFile> XarArchive::addData(const std::string &data, const std::string &name) {
    if (!ensureOpenForWriting() || name.empty()) return nullptr;
    struct archive_entry *e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    // The size is part of the header and has to be known before archive_write_header.
    archive_entry_set_size(e, la_int64_t(data.size()));
    const time_t now = time(nullptr);
    archive_entry_set_mtime(e, now, 0);
    archive_entry_set_ctime(e, now, 0);
    archive_entry_set_atime(e, now, 0);
    auto file = fileOf(e, files_.size());
    // The data is written only once the header is accepted, and a short write counts as failure.
    bool ok = archive_write_header(xar_, e) >= ARCHIVE_WARN &&
              archive_write_data(xar_, data.data(), data.size()) == la_ssize_t(data.size());
    archive_entry_free(e);
    if (!ok) {
        addError(ARCHIVE_FAILED, file.get());
        return nullptr;
    }
    files_.push_back(file);
    return file;
}

// stat follows links here, so a link to a folder is walked, while addPath uses lstat and stores a
// link to a file as a link. A path that cannot be reached, such as a dangling link, is skipped
// without a report. An empty handler accepts everything.
void XarArchive::addPathRecursively(const std::string &path,
                                    const std::function<bool(const std::string &)> &handler) {
    // Folders already walked, so that a link cycle ends.
    std::set<std::pair<dev_t, ino_t>> seen;
    std::function<void(const std::string &)> walk = [&](const std::string &at) {
        struct stat st;
        if (stat(at.c_str(), &st) != 0) return;
        if (!S_ISDIR(st.st_mode)) {
            if (!handler || handler(at)) addPath(at);
            return;
        }
        if (!seen.insert({st.st_dev, st.st_ino}).second) return;
        DIR *dir = opendir(at.c_str());
        if (!dir) return;
        // Names are collected first and the folder closed before going deeper, so a deep tree
        // holds only one folder open at a time.
        std::vector<std::string> names;
        while (dirent *d = readdir(dir))
            if (strcmp(d->d_name, ".") && strcmp(d->d_name, "..")) names.push_back(d->d_name);
        closedir(dir);
        for (const std::string &name : names)
            walk(at.back() == '/' ? at + name : at + "/" + name);
    };
    walk(path);
}

// The checks form one chain that stops at the first refusal, and nothing is written unless all
// pass. LinkSet::add stands last because it changes the set.
bool XarArchive::extractFile(const XarFile &file, const std::string &folder,
                             std::vector<XarError> *errors) {
    bool failed = false;
    auto fail = [&](int severity, int code, const char *text) {
        errors_.push_back({severity, code, file.path_, std::string(text), code});
        failed = true;
    };
    // The resolved path is the key into links_, so different spellings of one folder share a
    // LinkSet. It also keeps links in the folder's own path from tripping
    // ARCHIVE_EXTRACT_SECURE_SYMLINKS.
    char *real = realpath(folder.c_str(), nullptr);
    std::optional<std::string> rel = xarkit::safeRelativePath(file.path_);
    if (!real) {
        fail(ARCHIVE_FATAL, errno, "the folder cannot be reached");
    } else if (!rel) {
        fail(ARCHIVE_FAILED, EPERM, "the entry's name leaves the folder");
    } else if (file.type_ == AE_IFLNK && !file.hardlink_ &&
               !xarkit::linkStaysInside(*rel, file.link_)) {
        fail(ARCHIVE_FAILED, EPERM, "the link leaves the folder");
    } else if (file.hardlink_ && !xarkit::safeRelativePath(file.link_)) {
        fail(ARCHIVE_FAILED, EPERM, "the link leaves the folder");
    } else if (file.type_ == AE_IFLNK && !file.hardlink_ &&
               !links_[real].add(*rel, file.link_)) {
        fail(ARCHIVE_FAILED, EPERM, "the link leaves the folder through another link");
    }
    const std::string base = real ? real : "";
    free(real);
    struct archive *in = failed ? nullptr : xarkit::newReader();
    if (in && archive_read_open_filename(in, path_.c_str(), 65536) == ARCHIVE_OK) {
        struct archive_entry *e = nullptr;
        size_t index = 0;
        int r = ARCHIVE_OK;
        // Reads one header more than index_: with index_ 2 it passes two and leaves e on the
        // third.
        while ((r = archive_read_next_header(in, &e)) >= ARCHIVE_WARN && index < file.index_)
            ++index;
        const char *name = r >= ARCHIVE_WARN ? archive_entry_pathname(e) : nullptr;
        // The archive is opened anew and may have changed, so the header found must still carry
        // the path read earlier.
        if (!name || file.path_ != name) {
            fail(ARCHIVE_FATAL, archive_errno(in), "the entry is no longer in the archive");
        } else {
            struct archive *out = archive_write_disk_new();
            archive_write_disk_set_options(
                out, ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                         ARCHIVE_EXTRACT_SECURE_NODOTDOT);
            archive_entry_set_pathname(e, (base + "/" + *rel).c_str());
            // A hard link names its target from the top of the archive, not from its own folder,
            // so it is placed below base like the entry. The chain above already refused a target
            // without a value here.
            if (file.hardlink_)
                archive_entry_set_hardlink(
                    e, (base + "/" + *xarkit::safeRelativePath(file.link_)).c_str());
            if (archive_write_header(out, e) < ARCHIVE_WARN) {
                fail(ARCHIVE_FAILED, archive_errno(out), archive_error_string(out)
                                                            ? archive_error_string(out)
                                                            : "cannot write the entry");
            } else if (archive_entry_size(e) > 0 && !file.hardlink_) {
                const void *block;
                size_t size;
                la_int64_t offset;
                int rr;
                while ((rr = archive_read_data_block(in, &block, &size, &offset)) == ARCHIVE_OK) {
                    if (archive_write_data_block(out, block, size, offset) < ARCHIVE_WARN) {
                        fail(ARCHIVE_FAILED, archive_errno(out), "cannot write the data");
                        // Leaves rr at ARCHIVE_OK, so a failed write is not reported a second time
                        // as a read error.
                        break;
                    }
                }
                if (rr < ARCHIVE_WARN)
                    fail(ARCHIVE_FAILED, archive_errno(in),
                         archive_error_string(in) ? archive_error_string(in) : "damaged data");
            }
            if (archive_write_finish_entry(out) < ARCHIVE_WARN)
                fail(ARCHIVE_FAILED, archive_errno(out), "cannot finish the entry");
            archive_write_free(out);
        }
    } else if (in) {
        fail(ARCHIVE_FATAL, archive_errno(in), "the archive cannot be read");
    }
    if (in) archive_read_free(in);
    if (errors) {
        // The list also holds reports left from reading the archive. As the result is true either
        // way, a caller knows success by an empty list.
        if (failed)
            *errors = errors_;
        else
            errors->clear();
    }
    errors_.clear();
    return true;
}
