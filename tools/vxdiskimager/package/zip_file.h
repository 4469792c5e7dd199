// The image package's zip archive: VX::UnzipFile reads one, VX::ZipFile
// writes one. Entries are found by walking the archive's directory, with
// names compared without regard to case.
#pragma once

#include "engine/foundation/u8string/u8string.h"
#include "fslib/error/error.h"
#include "tools/vxdiskimager/buffer/buffer.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace VX {

class UnzipFile {
  public:
    // Bytes and their count; false stops the extraction.
    using Receiver = std::function<bool(const uint8_t *, size_t)>;

    // Opens when the file holds a valid zip directory on one disk.
    explicit UnzipFile(const std::string &path);
    ~UnzipFile();
    UnzipFile(const UnzipFile &) = delete;
    UnzipFile &operator=(const UnzipFile &) = delete;

    bool isOpen() const { return file_ != nullptr; }
    void close();

    // Makes the entry the current one; its uncompressed size from the
    // directory in *size. False when no entry has the name.
    bool locate(const quorbit::u8string &name, uint64_t *size = nullptr);
    bool contains(const quorbit::u8string &name) { return locate(name); }

    // The entry's bytes in pieces of at most pieceSize. Errors ("Can't
    // locate file.", "Can't open file.", "Can't read file.") carry the zip
    // library's status; a damaged entry (its CRC) is a read error. When the
    // receiver answers false the extraction answers false with whatever
    // error the receiver stored.
    bool extract(const quorbit::u8string &name, const Receiver &receiver,
                 std::shared_ptr<Error> *error, size_t pieceSize);
    bool extractToBuffer(const quorbit::u8string &name, Buffer &buffer,
                         std::shared_ptr<Error> *error, size_t pieceSize = 4096);
    // Into an open descriptor; a piece not written whole stores errno's
    // system error and stops.
    bool extractToDescriptor(const quorbit::u8string &name, int fd, std::shared_ptr<Error> *error,
                             size_t pieceSize = 4096);

  private:
    void *file_ = nullptr;
};

class ZipFile {
  public:
    // Creates a new archive at path (an existing file is replaced).
    explicit ZipFile(const std::string &path);
    ~ZipFile();
    ZipFile(const ZipFile &) = delete;
    ZipFile &operator=(const ZipFile &) = delete;

    bool isOpen() const { return file_ != nullptr; }

    // Adds the file at source (opened as the caller's user) deflated under
    // entry; an empty entry name means source's last path component.
    bool addFile(const std::string &source, const std::string &entry,
                 std::shared_ptr<Error> *error);
    bool addData(const std::string &entry, const void *data, size_t count,
                 std::shared_ptr<Error> *error);
    // Writes the directory; false when that fails.
    bool close();

  private:
    bool openEntry(const std::string &entry, bool large, std::shared_ptr<Error> *error);
    bool writeEntry(const void *data, size_t count, std::shared_ptr<Error> *error);
    void *file_ = nullptr;
};

}  // namespace VX
