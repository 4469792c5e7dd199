#include "tools/vxdiskimager/package/zip_file.h"

#include "fslib/path/path.h"
#include "tools/vxdiskimager/userfile/user_file.h"

#include <minizip/unzip.h>
#include <minizip/zip.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <vector>

namespace VX {

namespace {

// Names longer than this are no entry of ours.
constexpr size_t kMaxEntryName = 4096;
constexpr size_t kCopyPiece = 4096;

std::shared_ptr<Error> zipError(int status, const char *text) {
    return Error::make(ErrorDomain::zip(), status, localizedMessage(text));
}

}  // namespace

UnzipFile::UnzipFile(const std::string &path) {
    file_ = unzOpen64(path.c_str());
}

UnzipFile::~UnzipFile() {
    close();
}

void UnzipFile::close() {
    if (file_) unzClose(file_);
    file_ = nullptr;
}

bool UnzipFile::locate(const quorbit::u8string &name, uint64_t *size) {
    if (!file_) return false;
    std::vector<char> entryName(kMaxEntryName + 1);
    for (int status = unzGoToFirstFile(file_); status == UNZ_OK; status = unzGoToNextFile(file_)) {
        unz_file_info64 info;
        if (unzGetCurrentFileInfo64(file_, &info, entryName.data(), entryName.size(), nullptr, 0,
                                    nullptr, 0) != UNZ_OK)
            return false;
        if (info.size_filename == 0 || info.size_filename > kMaxEntryName) continue;
        // A name that is not UTF-8 text (or holds a NUL) is none we look for.
        const std::string bytes(entryName.data(), info.size_filename);
        if (bytes.find('\0') != std::string::npos || !quorbit::u8string::is_valid_utf8(bytes))
            continue;
        if (quorbit::u8string(bytes).compare(name, 1) == 0) {
            if (size) *size = info.uncompressed_size;
            return true;
        }
    }
    return false;
}

bool UnzipFile::extract(const quorbit::u8string &name, const Receiver &receiver,
                        std::shared_ptr<Error> *error, size_t pieceSize) {
    if (pieceSize == 0 || !file_) return false;
    if (!locate(name)) {
        setError(error, zipError(UNZ_END_OF_LIST_OF_FILE, "Can't locate file."));
        return false;
    }
    int status = unzOpenCurrentFile(file_);
    if (status != UNZ_OK) {
        setError(error, zipError(status, "Can't open file."));
        return false;
    }
    // The zip library reads at most an unsigned int at a time.
    const unsigned piece = unsigned(std::min<size_t>(pieceSize, 0x40000000));
    std::vector<uint8_t> buffer(piece);
    for (;;) {
        const int n = unzReadCurrentFile(file_, buffer.data(), piece);
        if (n < 0) {
            unzCloseCurrentFile(file_);
            setError(error, zipError(n, "Can't read file."));
            return false;
        }
        if (n == 0) break;
        if (!receiver(buffer.data(), size_t(n))) {
            unzCloseCurrentFile(file_);
            return false;
        }
    }
    // A damaged entry must not pass for its content: the CRC is checked here.
    status = unzCloseCurrentFile(file_);
    if (status != UNZ_OK) {
        setError(error, zipError(status, "Can't read file."));
        return false;
    }
    return true;
}

bool UnzipFile::extractToBuffer(const quorbit::u8string &name, Buffer &buffer,
                                std::shared_ptr<Error> *error, size_t pieceSize) {
    return extract(
        name,
        [&](const uint8_t *data, size_t count) {
            buffer.append(data, count);
            return true;
        },
        error, pieceSize);
}

bool UnzipFile::extractToDescriptor(const quorbit::u8string &name, int fd,
                                    std::shared_ptr<Error> *error, size_t pieceSize) {
    return extract(
        name,
        [&](const uint8_t *data, size_t count) {
            while (count > 0) {
                const ssize_t n = ::write(fd, data, count);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) {
                    setError(error, Error::fromErrno(n < 0 ? errno : EIO));
                    return false;
                }
                data += n;
                count -= size_t(n);
            }
            return true;
        },
        error, pieceSize);
}

ZipFile::ZipFile(const std::string &path) {
    UserFile out;
    if (!out.open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644)) return;
    file_ = zipOpen64(out.procPath().c_str(), APPEND_STATUS_CREATE);
}

ZipFile::~ZipFile() {
    close();
}

bool ZipFile::close() {
    if (!file_) return true;
    const int status = zipClose(file_, nullptr);
    file_ = nullptr;
    return status == ZIP_OK;
}

bool ZipFile::openEntry(const std::string &entry, bool large, std::shared_ptr<Error> *error) {
    // Zip64 records only where the sizes need them, so a small package
    // carries no extra fields.
    const int status = zipOpenNewFileInZip64(file_, entry.c_str(), nullptr, nullptr, 0, nullptr, 0,
                                             nullptr, Z_DEFLATED, Z_DEFAULT_COMPRESSION, large);
    if (status != ZIP_OK) {
        setError(error, zipError(status, "Can't open file for writing."));
        return false;
    }
    return true;
}

bool ZipFile::writeEntry(const void *data, size_t count, std::shared_ptr<Error> *error) {
    const int status = zipWriteInFileInZip(file_, data, unsigned(count));
    if (status != ZIP_OK) {
        zipCloseFileInZip(file_);
        setError(error, zipError(status, "Can't write file."));
        return false;
    }
    return true;
}

bool ZipFile::addFile(const std::string &source, const std::string &entry,
                      std::shared_ptr<Error> *error) {
    if (!file_) return false;
    const std::string name =
        entry.empty() ? std::string(FS::lastPathComponent(source).c_str()) : entry;
    UserFile in;
    const bool opened = in.open(source, O_RDONLY);
    const int openErrno = errno;
    struct stat st {};
    const bool large = opened && fstat(in.descriptor(), &st) == 0 && st.st_size >= 0xFFFFFFFFll;
    if (!openEntry(name, large, error)) return false;
    if (!opened) {
        zipCloseFileInZip(file_);
        setError(error, Error::fromErrno(openErrno));
        return false;
    }
    std::vector<uint8_t> piece(kCopyPiece);
    for (;;) {
        const ssize_t n = ::read(in.descriptor(), piece.data(), piece.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            zipCloseFileInZip(file_);
            setError(error, Error::fromErrno(errno));
            return false;
        }
        if (n == 0) break;
        if (!writeEntry(piece.data(), size_t(n), error)) return false;
    }
    const int status = zipCloseFileInZip(file_);
    if (status != ZIP_OK) {
        setError(error, zipError(status, "Can't write file."));
        return false;
    }
    return true;
}

bool ZipFile::addData(const std::string &entry, const void *data, size_t count,
                      std::shared_ptr<Error> *error) {
    if (!file_ || !openEntry(entry, false, error)) return false;
    if (count && !writeEntry(data, count, error)) return false;
    const int status = zipCloseFileInZip(file_);
    if (status != ZIP_OK) {
        setError(error, zipError(status, "Can't write file."));
        return false;
    }
    return true;
}

}  // namespace VX
