/*
 * Rewrites the partition table of a claimed disk and prepares the two partitions it adds.
 * ConfigureSKWayfold reads the existing table, builds the new one in memory, writes it, and clears
 * both ends of the destination. The stream is then synced and closed before the claim is released,
 * because the erase that follows is done by diskutil on the disk's path. A failure before that
 * point leaves the claim with the caller.
 */
#include "tools/vxdiskimager/configure/configure_skwayfold.h"

#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/membuf/membuf_bridge.h"
#include "engine/media/bytestream/block_write.h"
#include "engine/media/diskutil/diskutil.h"
#include "engine/media/gpt/gpt.h"
#include "tools/vxdiskimager/configure/partition_map.h"
#include "tools/vxdiskimager/package/package_script.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace VX {

namespace {

bool fail(std::shared_ptr<Error> *error, const char *message,
          const std::shared_ptr<Error> &cause = nullptr) {
    auto e = Error::make(ErrorDomain::diskImager(), -1, localizedMessage(message));
    if (cause) e->addCause(*cause);
    setError(error, e);
    return false;
}

// The primary header's sector, when the disk is GUID-partitioned as a
// written image leaves it: protective MBR, header at LBA 1, array at LBA 2.
bool readPartitions(ByteStream &stream, uint32_t sector, std::vector<GPTPartition> &list) {
    std::vector<MBRPartition> mbr;
    if (!readMBRPartitions(stream, 0, mbr)) return false;
    if (std::none_of(mbr.begin(), mbr.end(), [](const MBRPartition &p) { return p.type == 0xEE; }))
        return false;
    const uint64_t length = stream.length();
    // The first test keeps the subtraction from wrapping and demands both leading sectors; the
    // second makes sure 512 bytes can be read at LBA 1.
    if (length < 2 * uint64_t(sector) || length - sector < 512) return false;
    uint8_t block[512];
    if (stream.readAt(sector, block, sizeof block) != int64_t(sizeof block)) return false;
    GPTHeaderRecord header;
    memcpy(&header, block, sizeof header);
    // Only an array directly behind the header is accepted; its checksum is tested later by
    // readGPTPartitions.
    if (memcmp(header.signature, "EFI PART", 8) != 0 || header.revision != 0x00010000 ||
        header.headerSize < 92 || header.entryArrayLBA != 2)
        return false;
    return readGPTPartitions(sector, stream, header, list);
}

// The command line a failed erase is reported with: the program, then each
// argument in double quotes.
std::string eraseCommandLine(const std::string &volume) {
    // Text for the message only, nothing runs it: /usr/sbin/diskutil "eraseVolume" "JHFS+"
    // "Skarvel Storage" "/dev/sdb4".
    std::string line = "/usr/sbin/diskutil";
    for (const char *arg : {"eraseVolume", "JHFS+", kStorageVolumeName})
        line += std::string(" \"") + arg + "\"";
    return line + " \"" + volume + "\"";
}

// Partition devices follow the new map where the kernel makes them.
void rereadPartitions(const std::string &wholeDisk) {
    const int fd = ::open(wholeDisk.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return;
    // Neither a failed open nor a refused ioctl is reported. The erase locates its partition by
    // byte offset and size on the whole disk, not by a partition device.
    ioctl(fd, BLKRRPART);
    ::close(fd);
}

}  // namespace

bool ConfigureSKWayfold(const std::shared_ptr<ByteStreamRawDisk> &disk, DiskClaimer &claimer,
                        std::shared_ptr<Error> *error) {
    // Must stay ahead of the dereference below: configureDrive passes a null disk when the claim
    // was refused.
    if (!claimer.isClaimed()) return fail(error, "Disk not claimed.");
    ByteStream &stream = *disk;
    const uint32_t sector = stream.effectiveBlockSize();

    std::vector<GPTPartition> read;
    if (!readPartitions(stream, sector, read)) return fail(error, "Invalid GPT.");
    if (read.empty()) return fail(error, "No partitions to process.");
    // Fewer than two partitions is no recovery image: the list access throws.
    (void)read.at(1);
    // The kept entries and the two new ones must fit 128 entries: 126 + 2.
    if (read.size() > kMaxKeptPartitions) {
        auto cause = Error::make(ErrorDomain::diskImager(), -1,
                                 quorbit::u8string("the disk holds more than 126 partitions"));
        return fail(error, "Failed to write GPT.", cause);
    }

    std::vector<GPT::Entry> entries;
    for (const GPTPartition &p : read)
        entries.push_back({p.type, p.unique, p.firstLBA, p.lastLBA, p.name});
    // Only the type of the first entry and the name of the second change; their positions and
    // unique GUIDs stay as the image had them.
    entries[0].type = kGuidEFISystem;
    entries[1].name = kRecoveryBootName;
    // The end of the last entry in table order, which need not be the highest end; if another
    // entry overlaps the new ones, writeGPT refuses the table.
    const uint64_t last = read.back().lastLBA;
    const uint64_t sectors = stream.length() / sector;
    // Sums that wrap would pass for a fitting table; saturated they do not.
    auto plus = [](uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; };
    // Both ends are inclusive. With last = 1,000,000 the gap of 274,432 sectors puts the
    // destination at 1,274,433 to 5,468,736, which is 4,194,304 sectors.
    GPT::Entry dest{kGuidHFSPlus, kGuidNull, plus(last, kRecoveryGap + 1),
                    plus(last, kRecoveryGap + kRecoveryDestSectors), kRecoveryDestName};
    // Starts one more gap behind the destination, at 5,743,169 in the same example. On a disk of
    // 62,500,000 sectors it ends at 62,225,503. A disk too small gives an end before the start,
    // which the table check turns down.
    GPT::Entry storage{kGuidHFSPlus, kGuidNull,
                       plus(last, 2 * kRecoveryGap + kRecoveryDestSectors + 1),
                       sectors >= kStorageTailBlocks ? sectors - kStorageTailBlocks : 0, ""};
    entries.push_back(dest);
    entries.push_back(storage);

    // writeGPT checks the whole table before it writes a byte.
    std::shared_ptr<Error> why;
    if (!GPT::writeGPT(disk, entries, &why)) return fail(error, "Failed to write GPT.", why);

    // HFS+ keeps its volume header 1024 bytes from the start and a copy 1024 bytes before the end.
    // Three sectors at each end cover both, so an old volume there is no longer recognised.
    const std::vector<uint8_t> zeros(3 * size_t(sector), 0);
    if (!writeBytesAt(stream, dest.first * sector, zeros.data(), zeros.size()))
        return fail(error, "Failed to clear dest HFS header");
    // The last LBA belongs to the partition, so three sectors start at last - 2: 5,468,734 to
    // 5,468,736 in the example.
    if (!writeBytesAt(stream, (dest.last - 2) * sector, zeros.data(), zeros.size()))
        return fail(error, "Failed to clear dest HFS trailer");

    if (!disk->rawDisk().fullSync() || !disk->doClose())
        return fail(error, "Failed to close disk.");
    // Copied while the claim still stands, since wholeDiskPath() returns a reference into the
    // claimer.
    const std::string wholeDisk = claimer.wholeDiskPath();
    claimer.unclaim();
    rereadPartitions(wholeDisk);

    // Numbers follow the new table: with two kept partitions the destination is 3 and the storage
    // partition 4.
    const std::string volume = partitionPath(wholeDisk, unsigned(read.size() + 2));
    const uint64_t start = storage.first * sector;
    // The end is inclusive, hence the + 1.
    const uint64_t size = (storage.last - storage.first + 1) * sector;
    // Each failed try replaces the error, so the last one is reported. A later success does not
    // clear it; callers must go by the return value.
    return retry(3, [&](int, int, bool) {
        MemBuf *output = membuf_new();
        const int status = diskutil_erase_partition(kDiskutilJournaledHFS, kStorageVolumeName,
                                                    wholeDisk.c_str(), start, size, output);
        const std::string text = trimOutput(string_from_membuf_free(output));
        if (status == 0) return true;
        std::string message = localizedMessage("Command '%s' failed with status %d:\n%s\n").c_str();
        char *formatted = nullptr;
        // The pointer is defined only when asprintf succeeds; otherwise the message stays the
        // unfilled format text.
        if (asprintf(&formatted, message.c_str(), eraseCommandLine(volume).c_str(), status,
                     text.c_str()) >= 0) {
            message = formatted;
            free(formatted);
        }
        setError(error, Error::make(ErrorDomain::diskImager(), -1, quorbit::u8string(message)));
        return false;
    });
}

}  // namespace VX
