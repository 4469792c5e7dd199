/*
 * Converts Qt values to binary property lists and back, and reads and writes such a file under
 * home/Library/Preferences. read walks down folder by folder, loads the bytes and passes them to
 * parse, which checks them, converts the tree recursively through from_node and frees it. write
 * goes the other way: to_node and toBinary make the bytes before any folder or file is touched,
 * then a temporary file is filled, synced and renamed into place. Both conversions count depth
 * from 1 and fail beyond kBplistMaxDepth. No state is kept between calls.
 */
#include "gui/core/store/settings_file.h"

#include "engine/foundation/settings/bplist_check.h"
#include "engine/foundation/settings/plist_read.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QRandomGenerator>
#include <QTimeZone>

#include <fcntl.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// A settings file is a few kilobytes; anything this large is not one.
constexpr off_t kMaxFileSize = off_t(64) << 20;
// Seconds from 1970 to the property lists' epoch, 2001-01-01.
constexpr qint64 kPlistEpoch = 978307200;

// Owns one file descriptor and closes it when it goes out of scope or is replaced; a negative
// number means none. Copying is barred because two owners would close the same number twice.
class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) close(fd_);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return fd_; }
    void reset(int fd) {
        if (fd_ >= 0) close(fd_);
        fd_ = fd;
    }

  private:
    int fd_;
};

// *ok must be true on entry: only a failure writes it, and the container loops stop once it is
// false. One value that cannot be converted therefore discards the whole tree.
QVariant from_node(plist_t node, uint32_t depth, bool *ok) {
    if (depth > kBplistMaxDepth) {
        *ok = false;
        return {};
    }
    switch (plist_get_node_type(node)) {
        case PLIST_BOOLEAN: {
            uint8_t b = 0;
            plist_get_bool_val(node, &b);
            return QVariant(b != 0);
        }
        case PLIST_UINT: {
            uint64_t u = 0;
            plist_get_uint_val(node, &u);
            // The cast reads the 64 bits as signed, so 2^64 - 1 becomes -1, which fits an int and
            // is returned as one.
            const auto v = qint64(u);
            if (v >= INT32_MIN && v <= INT32_MAX) return QVariant(int(v));
            return QVariant(qlonglong(v));
        }
        case PLIST_REAL: {
            double d = 0;
            plist_get_real_val(node, &d);
            return QVariant(d);
        }
        case PLIST_STRING: {
            // A text with a NUL in it ends there (the library's copying getter
            // aborts on one).
            uint64_t n = 0;
            const char *s = plist_get_string_ptr(node, &n);
            return QVariant(s ? QString::fromUtf8(s, qsizetype(strnlen(s, size_t(n)))) : QString());
        }
        case PLIST_DATA: {
            uint64_t n = 0;
            const char *d = plist_get_data_ptr(node, &n);
            return QVariant(d ? QByteArray(d, qsizetype(n)) : QByteArray());
        }
        case PLIST_DATE: {
            int32_t sec = 0, usec = 0;
            plist_get_date_val(node, &sec, &usec);
            // Rounded: the file holds a double, whose micro-seconds come back a
            // hair below what was written; before 2001 the library gives the
            // fraction without its sign.
            // A date beyond the 32-bit seconds comes saturated; its fraction
            // would carry it past what can be written back.
            const int64_t ms =
                (sec == INT32_MIN || sec == INT32_MAX) ? 0 : (int64_t(usec) + 500) / 1000;
            // With negative seconds the fraction points further back in time: sec = -2 and usec =
            // 500000 give -2000 - 500 = -2500 ms from the 2001 epoch.
            return QVariant(QDateTime::fromMSecsSinceEpoch(
                (kPlistEpoch + sec) * 1000 + (sec < 0 ? -ms : ms), QTimeZone::utc()));
        }
        case PLIST_ARRAY: {
            QVariantList list;
            const uint32_t n = plist_array_get_size(node);
            for (uint32_t i = 0; i < n && *ok; i++)
                list << from_node(plist_array_get_item(node, i), depth + 1, ok);
            return *ok ? QVariant(list) : QVariant();
        }
        case PLIST_DICT: {
            QVariantMap map;
            plist_dict_iter iter = nullptr;
            plist_dict_new_iter(node, &iter);
            while (*ok) {
                char *key = nullptr;
                plist_t child = nullptr;
                plist_dict_next_item(node, iter, &key, &child);
                // A null child marks the end of the dictionary. A child stays the dictionary's
                // own, while the key is a copy that has to be freed on each round.
                if (!child) {
                    std::free(key);
                    break;
                }
                map.insert(QString::fromUtf8(key ? key : ""), from_node(child, depth + 1, ok));
                std::free(key);
            }
            std::free(iter);
            return *ok ? QVariant(map) : QVariant();
        }
        default:
            *ok = false;
            return {};
    }
}

// Null for a value that has no property-list form.
plist_t to_node(const QVariant &v, uint32_t depth) {
    // The returned tree belongs to the caller. A child that has been added belongs to its
    // container, so freeing the root frees everything below it.
    if (depth > kBplistMaxDepth) return nullptr;
    switch (v.metaType().id()) {
        case QMetaType::Bool:
            return plist_new_bool(v.toBool() ? 1 : 0);
        case QMetaType::Int:
        case QMetaType::Short:
        case QMetaType::Char:
        case QMetaType::SChar:
        case QMetaType::Long:
        case QMetaType::LongLong:
            // A negative number goes in as its 64-bit pattern, -1 as 2^64 - 1; the cast in
            // from_node turns it back.
            return plist_new_uint(uint64_t(v.toLongLong()));
        case QMetaType::UInt:
        case QMetaType::UShort:
        case QMetaType::UChar:
        case QMetaType::ULong:
        case QMetaType::ULongLong:
            return plist_new_uint(v.toULongLong());
        case QMetaType::Double:
        case QMetaType::Float:
            return plist_new_real(v.toDouble());
        case QMetaType::QString:
            return plist_new_string(v.toString().toUtf8().constData());
        case QMetaType::QByteArray: {
            const QByteArray b = v.toByteArray();
            return plist_new_data(b.constData(), uint64_t(b.size()));
        }
        case QMetaType::QDateTime: {
            const qint64 ms = v.toDateTime().toMSecsSinceEpoch() - kPlistEpoch * 1000;
            qint64 sec = ms / 1000, rest = ms % 1000;
            // Division rounds toward zero, but the fraction handed to the library must not be
            // negative. For ms = -2500, sec = -2 and rest = -500 become -3 and 500, and -3 + 0.5
            // is -2.5 again.
            if (rest < 0) {
                rest += 1000;
                sec -= 1;
            }
            // A date outside the 32-bit seconds has no form here, which makes the whole conversion
            // fail rather than store a clipped date.
            if (sec < INT32_MIN || sec > INT32_MAX) return nullptr;
            return plist_new_date(int32_t(sec), int32_t(rest * 1000));
        }
        case QMetaType::QStringList:
        case QMetaType::QVariantList: {
            plist_t array = plist_new_array();
            // toList also turns a string list into a list of variants, so both types share this
            // loop.
            for (const QVariant &item : v.toList()) {
                plist_t child = to_node(item, depth + 1);
                // One item without a form fails the whole array; freeing the array also frees the
                // items already appended.
                if (!child) {
                    plist_free(array);
                    return nullptr;
                }
                plist_array_append_item(array, child);
            }
            return array;
        }
        case QMetaType::QVariantMap: {
            plist_t dict = plist_new_dict();
            const QVariantMap map = v.toMap();
            for (auto it = map.begin(); it != map.end(); ++it) {
                plist_t child = to_node(it.value(), depth + 1);
                // The library aborts on a key with a NUL in it.
                if (!child || it.key().contains(QChar(0))) {
                    // The child is not in the dictionary yet, so freeing the dictionary would not
                    // free it.
                    if (child) plist_free(child);
                    plist_free(dict);
                    return nullptr;
                }
                plist_dict_set_item(dict, it.key().toUtf8().constData(), child);
            }
            return dict;
        }
        default:
            return nullptr;
    }
}

// dir_fd/name as a folder, made when missing (0755), no link followed; a
// folder made here goes to owner when that is another user.
int open_dir(int dir_fd, const char *name, const struct stat &owner) {
    // Creating without asking first leaves no gap between a check and the creation. When mkdirat
    // fails, because the folder exists or for another reason, the openat at the end decides: it
    // gives a descriptor for a real folder and -1 otherwise.
    if (mkdirat(dir_fd, name, 0755) == 0) {
        int fd = openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // A failed change of owner is ignored; the folder is still returned.
        if (fd >= 0 && (owner.st_uid != geteuid() || owner.st_gid != getegid()))
            (void)!fchown(fd, owner.st_uid, owner.st_gid);
        return fd;
    }
    return openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// write may take fewer bytes than asked, so the loop advances by what was taken. An interrupted
// call is repeated; another error, or a result of 0, gives false, and part of the data may then be
// in the file.
bool write_all(int fd, const char *data, size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, data, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        data += w;
        n -= size_t(w);
    }
    return true;
}

// The name must be a single path component, so it cannot lead out of the Preferences folder, and a
// NUL would cut it short once it becomes a C string.
bool valid_name(const QString &name) {
    return !name.isEmpty() && !name.contains('/') && name != "." && name != ".." &&
           !name.contains(QChar(0));
}

}  // namespace

namespace SKSettingsFile {

// node has to be a plist_t and stays the caller's to free. A null node counts as a failure.
QVariant fromPlist(const void *node, bool *ok) {
    bool fine = node != nullptr;
    QVariant v = fine ? from_node(plist_t(node), 1, &fine) : QVariant();
    if (ok) *ok = fine;
    return fine ? v : QVariant();
}

QVariantMap parse(const QByteArray &bytes, bool *ok) {
    if (ok) *ok = false;
    plist_t root = nullptr;
    if (plist_read_checked(bytes.constData(), size_t(bytes.size()), &root) != 0) return {};
    QVariantMap result;
    bool fine = PLIST_IS_DICT(root);
    if (fine) result = fromPlist(root, &fine).toMap();
    // result holds copies of the values, so the tree can be freed before the outcome is looked at,
    // on success and failure alike.
    plist_free(root);
    if (!fine) return {};
    if (ok) *ok = true;
    return result;
}

// *out is written only on success.
bool toBinary(const QVariantMap &dict, QByteArray *out) {
    plist_t root = to_node(QVariant(dict), 1);
    if (!root) return false;
    char *bin = nullptr;
    uint32_t length = 0;
    plist_to_bin(root, &bin, &length);
    plist_free(root);
    if (!bin) return false;
    *out = QByteArray(bin, qsizetype(length));
    plist_to_bin_free(bin);
    return true;
}

QVariantMap read(const QString &home, const QString &name, bool *read) {
    // Only parse sets this to true, so every early return below leaves it false.
    if (read) *read = false;
    if (home.isEmpty() || !valid_name(name)) return {};
    // O_NOFOLLOW is absent here: home itself may be a link, the folders below it may not.
    Fd dir(open(QFile::encodeName(home).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) return {};
    for (const char *part : {"Library", "Preferences"}) {
        int next = openat(dir.get(), part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // The next folder was opened relative to the current one, so the current one can be closed
        // only now. A failed open leaves dir empty.
        dir.reset(next);
        if (next < 0) return {};
    }
    // Non-blocking: a FIFO planted at the name must not hang the reader.
    Fd fd(openat(dir.get(), QFile::encodeName(name).constData(),
                 O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st {};
    // Type and size come from the open descriptor, so they describe the very file that is read. An
    // empty file is refused as well.
    if (fd.get() < 0 || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 ||
        st.st_size > kMaxFileSize)
        return {};
    std::string data(size_t(st.st_size), '\0');
    size_t got = 0;
    while (got < data.size()) {
        const ssize_t r = ::read(fd.get(), data.data() + got, data.size() - got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += size_t(r);
    }
    // Fewer bytes than measured means a read error or a file that shrank meanwhile; a partial list
    // is not parsed. Bytes added after fstat are not read.
    if (got != data.size()) return {};
    return parse(QByteArray::fromStdString(data), read);
}

bool write(const QString &home, const QString &name, const QVariantMap &dict) {
    if (home.isEmpty() || !valid_name(name)) return false;
    QByteArray bytes;
    if (!toBinary(dict, &bytes)) return false;

    Fd dir(open(QFile::encodeName(home).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Holds the home folder's data: its user and group go to new folders and to the file, its
    // permission bits to the file.
    struct stat owner {};
    if (dir.get() < 0 || fstat(dir.get(), &owner) != 0) return false;
    for (const char *part : {"Library", "Preferences"}) {
        int next = open_dir(dir.get(), part, owner);
        dir.reset(next);
        if (next < 0) return false;
    }
    const QByteArray final_name = QFile::encodeName(name);
    QByteArray tmp;
    Fd fd;
    // O_EXCL refuses a name that is already taken, so no existing file is opened for writing. A
    // clash draws another random suffix, up to 16 attempts in all.
    for (int tries = 0; tries < 16 && fd.get() < 0; tries++) {
        tmp = final_name + "." + QByteArray::number(QRandomGenerator::global()->generate(), 36);
        fd.reset(openat(dir.get(), tmp.constData(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        // fd held nothing before the reset, so no close ran in between and errno is still the one
        // openat set. Errors other than EEXIST end the attempts, since another name would not cure
        // them.
        if (fd.get() < 0 && errno != EEXIST) return false;
    }
    if (fd.get() < 0) return false;
    // The file is the home owner's, whoever writes it (the recovery
    // environment may run the application as root).
    bool ok = write_all(fd.get(), bytes.constData(), size_t(bytes.size()));
    // A failed change of owner counts only for root. An ordinary user may lack the right to give
    // files away, and the file then keeps the writer's ids.
    if (ok && (owner.st_uid != geteuid() || owner.st_gid != getegid()) &&
        fchown(fd.get(), owner.st_uid, owner.st_gid) != 0 && geteuid() == 0)
        ok = false;
    // The file starts as 0600 and gets its final mode only once content and owner are settled. A
    // home folder of 0755 gives 0644, one of 0700 gives 0600.
    if (ok && fchmod(fd.get(), owner.st_mode & 0666) != 0) ok = false;
    // The content must reach the disk before the rename, or a crash could leave the final name on
    // an incomplete file.
    if (ok && fsync(fd.get()) != 0) ok = false;
    if (ok && renameat(dir.get(), tmp.constData(), dir.get(), final_name.constData()) != 0)
        ok = false;
    // The rename is the last step that can fail, so the old file is still in place here and only
    // the temporary one has to go.
    if (!ok) {
        unlinkat(dir.get(), tmp.constData(), 0);
        return false;
    }
    // Makes the rename itself durable. The result is not checked, because the new file is already
    // in place.
    fsync(dir.get());
    return true;
}

}  // namespace SKSettingsFile
