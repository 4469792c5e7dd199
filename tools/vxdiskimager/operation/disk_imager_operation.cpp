#include "tools/vxdiskimager/operation/disk_imager_operation.h"

#include "engine/foundation/devices/volumes.h"
#include "engine/media/bytestream/byte_stream_raw_disk.h"
#include "tools/vxdiskimager/claimer/disk_claimer.h"
#include "tools/vxdiskimager/configure/configure_kvthumb.h"
#include "tools/vxdiskimager/configure/configure_skwayfold.h"
#include "tools/vxdiskimager/diskimage/byte_stream_disk_image.h"
#include "tools/vxdiskimager/diskimage/byte_stream_file.h"
#include "tools/vxdiskimager/operation/disk_writer.h"
#include "tools/vxdiskimager/package/md5.h"
#include "tools/vxdiskimager/package/package_info.h"
#include "tools/vxdiskimager/package/package_script.h"
#include "tools/vxdiskimager/package/zip_file.h"
#include "tools/vxdiskimager/userfile/user_file.h"

#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>

namespace VX {

namespace {

bool fail(std::shared_ptr<Error> *error, const char *message) {
    setError(error, Error::make(ErrorDomain::diskImager(), -1, localizedMessage(message)));
    return false;
}

bool failText(std::shared_ptr<Error> *error, const std::string &message) {
    setError(error, Error::make(ErrorDomain::diskImager(), -1, quorbit::u8string(message)));
    return false;
}

// Progress of a package write over its phases (writing, reading back).
struct PhaseProgress {
    uint32_t phases = 1;
    double scale = 100.0;
    uint32_t done = 0;
    double last = -1.0;

    double at(uint64_t count, uint64_t total) {
        last = total == 0 ? -1.0 : (double(done) + double(count) / double(total)) / phases * scale;
        return last;
    }
};

// The message with its one "%s" replaced by text.
std::string withText(const char *format, const std::string &text) {
    std::string message = localizedMessage(format).c_str();
    const size_t at = message.find("%s");
    if (at != std::string::npos) message.replace(at, 2, text);
    return message;
}

// A stream over the claimed disk that opens nothing by path: a link that
// named the checked disk may name another one by now.
std::shared_ptr<ByteStreamRawDisk> claimedDisk(const DiskClaimer &claimer) {
    auto disk = std::make_shared<ByteStreamRawDisk>(claimer.wholeDiskPath());
    // Only a whole disk is written; a partition's bytes are not the claim's.
    disk->useDescriptor(claimer.isWholeDisk() ? claimer.descriptor() : -1, claimer.writeErrno());
    return disk;
}

void removeFile(const std::string &path) {
    if (unlink(path.c_str()) != 0 && errno == EINTR) unlink(path.c_str());
}

}  // namespace

namespace DiskImager {

bool unmountDisk(const std::string &diskPath, std::shared_ptr<Error> *error) {
    return retry(3, [&](int, int, bool) {
        if (dev_unmount_disk(diskPath.c_str()) == 0) return true;
        // The unmount requests print nothing of their own.
        failText(error, withText("Unmount failed: %s", trimOutput("")));
        return false;
    });
}

}  // namespace DiskImager

DiskImagerOperation::DiskImagerOperation(std::string imagePath, std::string diskPath,
                                         bool allowScripts)
    : imagePath_(std::move(imagePath)),
      diskPath_(std::move(diskPath)),
      allowScripts_(allowScripts) {}

bool DiskImagerOperation::run(const Progress &progress, std::shared_ptr<Error> *error) {
    // The file stays open for the whole run: what is checked is what is written.
    UserFile image;
    if (!image.open(imagePath_, O_RDONLY)) return fail(error, "Failed to open file.");
    const std::string source = image.procPath();

    UnzipFile package(source);
    if (package.isOpen() && !allowScripts_ && (package.contains("pre") || package.contains("post")))
        return fail(error, "Package scripts are not allowed.");

    DiskClaimer claimer(diskPath_, {imagePath_});
    if (!claimer.isClaimed()) return fail(error, "Failed to claim disk.");

    bool ok;
    if (package.isOpen())
        ok = processZipFile(package, claimer, progress, error);
    else if (isKestraneImageName(imagePath_))
        ok = ConfigureKVThumb(progress, imagePath_, claimer.wholeDiskPath(), claimer, error);
    else
        ok = writeRaw(source, claimer, progress, error);
    package.close();
    return ok;
}

bool DiskImagerOperation::writeRaw(const std::string &sourcePath, DiskClaimer &claimer,
                                   const Progress &progress, std::shared_ptr<Error> *error) {
    auto file = std::make_shared<ByteStreamFile>(quorbit::u8string(sourcePath));
    if (!file->open(ByteStream::kRead)) return fail(error, "Failed to open file.");
    std::shared_ptr<ByteStream> source = file;
    if (std::shared_ptr<DiskImage> decoded = DiskImage::open(file)) {
        auto view = std::make_shared<ByteStreamDiskImage>(decoded);
        if (!view->open(ByteStream::kRead)) return fail(error, "Failed to open file.");
        source = view;
    }
    progress(-1.0);
    if (!DiskImager::unmountDisk(diskPath_, error)) return false;

    auto disk = claimedDisk(claimer);
    if (!disk->open(ByteStream::kWrite)) return fail(error, "Failed to open disk.");
    if (!source->seek(0)) return fail(error, "Failed to seek file.");
    const uint64_t length = source->length();
    if (length > disk->length() || length > claimer.diskSize())
        return fail(error, "The image is larger than the disk.");

    DiskWriter writer(*disk);
    for (;;) {
        const int64_t n = source->readBuffered(writer.space(), writer.room());
        if (n == 0) break;
        if (n < 0) return fail(error, "File read error.");
        if (writer.count() + uint64_t(n) > length) return fail(error, "File read error.");
        if (!writer.commit(size_t(n))) return fail(error, "Disk write error.");
        if (!progress(double(writer.count()) / double(length) * 100.0)) {
            writer.finish();
            return true;
        }
    }
    if (!writer.finish()) return fail(error, "Disk write error.");
    // A source that ends early is not a copy.
    if (writer.count() != length) return fail(error, "File read error.");
    if (!disk->rawDisk().fullSync()) return fail(error, "Disk write error.");
    return true;
}

bool DiskImagerOperation::runScript(UnzipFile &package, const char *entry, const Progress &progress,
                                    bool *ran, std::shared_ptr<Error> *error) {
    *ran = false;
    if (!package.contains(entry)) return true;
    ScriptFolder folder;
    std::string script;
    if (!extractToTemporaryFile(package, entry, folder, &script)) return true;
    progress(-1.0);
    const bool ok = runPackageScript(script, diskPath_, error);
    removeFile(script);
    *ran = ok;
    return ok;
}

bool DiskImagerOperation::processZipFile(UnzipFile &package, DiskClaimer &claimer,
                                         const Progress &progress, std::shared_ptr<Error> *error) {
    int steps = 0;
    uint64_t entrySize = 0;
    const bool hasImage = package.locate("img", &entrySize);
    PackageInfo info;
    if (hasImage) {
        Buffer text;
        if (package.contains("info.xml")) package.extractToBuffer("info.xml", text, nullptr, 4096);
        info = PackageInfo::parse(reinterpret_cast<const char *>(text.data()), text.count());
        // Refused before anything runs or is written.
        if (entrySize > claimer.diskSize() || info.size > claimer.diskSize())
            return fail(error, "The image is larger than the disk.");
    }

    bool ran = false;
    if (!runScript(package, "pre", progress, &ran, error)) return false;
    if (ran) ++steps;

    if (hasImage) {
        progress(-1.0);
        if (!DiskImager::unmountDisk(diskPath_, error)) return false;
        const bool verify = info.size != 0 && !info.md5.empty();
        PhaseProgress phase;
        phase.phases = verify ? 2 : 1;

        auto disk = claimedDisk(claimer);
        const bool opened =
            retry(3, [&](int, int, bool) { return disk->open(ByteStream::kReadWrite); });
        if (!opened) {
            const std::string why =
                disk->lastError ? disk->lastError->message().c_str() : "[null error]";
            return failText(error, withText("Failed to open disk: %s", why));
        }

        Md5 md5;
        DiskWriter writer(*disk);
        bool stopped = false;
        std::shared_ptr<Error> extractError;
        const bool extracted = package.extract(
            "img",
            [&](const uint8_t *data, size_t count) {
                if (writer.count() + count > disk->length() || !writer.put(data, count)) {
                    fail(&extractError, "Failed to write to disk.");
                    return false;
                }
                md5.update(data, count);
                if (!progress(phase.at(writer.count(), entrySize))) {
                    stopped = true;
                    return false;
                }
                return true;
            },
            &extractError, kChunkSize);
        if (stopped) {
            writer.finish();
            return true;
        }
        if (!extracted) {
            setError(error, extractError);
            return false;
        }
        if (!writer.finish() || !disk->rawDisk().fullSync())
            return fail(error, "Failed to write to disk.");
        ++steps;

        const uint64_t written = writer.count();
        if (info.size != 0 && info.size != written)
            return fail(error, "Bytes written doesn't match required size.");
        const std::string digest = md5.hexDigest();
        if (!info.md5.empty() && info.md5 != digest)
            return fail(error, "MD5 for written data does not match.");

        if (verify) {
            ++phase.done;
            if (!disk->seek(0)) return fail(error, "Can't seek disk.");
            uint64_t count = 0;
            while (count < written) {
                const uint64_t want = std::min<uint64_t>(kChunkSize, written - count);
                const int64_t n = disk->readBuffered(writer.buffer(), want);
                // A disk that answers nothing before the end is not verified.
                if (n <= 0) return fail(error, "Can't read disk for verify.");
                md5.update(writer.buffer(), size_t(n));
                count += uint64_t(n);
                if (!progress(phase.at(count, entrySize))) return true;
            }
            if (md5.hexDigest() != info.md5)
                return fail(error, "MD5 for verified data does not match.");
        }

        if (info.configure) {
            progress(-1.0);
            if (!ConfigureSKWayfold(disk, claimer, error)) return false;
        }
        disk.reset();
    }

    if (!runScript(package, "post", progress, &ran, error)) return false;
    if (ran) ++steps;

    if (steps == 0) return fail(error, "Nothing done from zip file.");
    return true;
}

}  // namespace VX
