// VX::GPT: a GUID partition table read through a byte stream (protective
// MBR, primary header and entry array, alternate header and entry array),
// and written afresh from a list of partitions; plus the free extents
// between partitions.
//
// Reading never throws for what is on the disk: a missing protective MBR, a
// bad header, an implausible entry array or a checksum mismatch leaves the
// table invalid (or the alternate list empty), and lastError says why.
#pragma once

#include "engine/media/bytestream/byte_stream.h"
#include "engine/media/bytestream/byte_stream_range.h"
#include "engine/media/gpt/guid.h"
#include "fslib/error/error.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace VX {

// The header, little-endian, at the start of its block.
struct __attribute__((packed)) GPTHeaderRecord {
    char signature[8];  // "EFI PART"
    uint32_t revision;
    uint32_t headerSize;
    uint32_t headerCRC;  // over headerSize bytes with this field zero
    uint32_t reserved;
    uint64_t myLBA;
    uint64_t alternateLBA;
    uint64_t firstUsableLBA;
    uint64_t lastUsableLBA;
    uint8_t diskGUID[16];
    uint64_t entryArrayLBA;
    uint32_t entryCount;
    uint32_t entrySize;
    uint32_t entryArrayCRC;
};
static_assert(sizeof(GPTHeaderRecord) == 92);
static_assert(offsetof(GPTHeaderRecord, headerCRC) == 16);
static_assert(offsetof(GPTHeaderRecord, myLBA) == 24);
static_assert(offsetof(GPTHeaderRecord, diskGUID) == 56);
static_assert(offsetof(GPTHeaderRecord, entryArrayLBA) == 72);
static_assert(offsetof(GPTHeaderRecord, entryArrayCRC) == 88);

// One partition entry as written (entries are read with the header's size).
struct __attribute__((packed)) GPTEntryRecord {
    uint8_t typeGUID[16];
    uint8_t uniqueGUID[16];
    uint64_t firstLBA;
    uint64_t lastLBA;  // inclusive
    uint64_t attributes;
    uint16_t name[36];  // UTF-16LE
};
static_assert(sizeof(GPTEntryRecord) == 128);
static_assert(offsetof(GPTEntryRecord, firstLBA) == 32);
static_assert(offsetof(GPTEntryRecord, attributes) == 48);
static_assert(offsetof(GPTEntryRecord, name) == 56);
static_assert(std::endian::native == std::endian::little, "on-disk records are read in place");

class GPT {
  public:
    struct Entry {
        Guid type;
        Guid unique;
        uint64_t first = 0;
        uint64_t last = 0;  // inclusive
        std::string name;   // UTF-8
        bool operator==(const Entry &) const = default;
    };
    struct Extent {
        uint64_t start = 0;
        uint64_t end = 0;  // inclusive
        bool operator==(const Extent &) const = default;
    };
    struct Geometry {
        uint32_t blockSize = 0;
        uint64_t totalBlocks = 0;
    };
    using Header = GPTHeaderRecord;

    // What writeGPT lays down: 128 entries of 128 bytes.
    static constexpr uint32_t kEntryArrayBytes = 16384;
    static constexpr uint32_t kWrittenEntries = 128;
    // Largest entry array read (number of entries x entry size), shared by
    // every reader of the map; a header asking for more is refused before
    // anything is allocated. Holds any table a tool writes (100,000 entries
    // of 128 bytes included).
    static constexpr uint64_t kMaxEntryArrayBytes = 16u << 20;

    // Reads both tables now; isValid tells whether the primary one was
    // read. A null stream is a programming error (std::invalid_argument).
    explicit GPT(std::shared_ptr<ByteStream> stream);

    bool isValid() const { return valid_; }
    // The alternate header and its entry array were read.
    bool isAlternateValid() const { return alternateValid_; }
    // Either table was read: the primary one, or the alternate one when
    // the primary header or array is damaged.
    bool hasTable() const { return valid_ || alternateValid_; }
    // The entries of the table hasTable found (primary first).
    std::vector<Entry> entries() const { return valid_ ? primary_ : alternate_; }
    uint32_t blockSize() const { return blockSize_; }
    std::vector<Entry> primaryEntries() const { return primary_; }
    std::vector<Entry> alternateEntries() const { return alternate_; }
    // The headers kept (all zero when none was found).
    const Header &primaryHeader() const { return primaryHeader_; }
    const Header &alternateHeader() const { return alternateHeader_; }
    // The first failure met while reading; empty when both tables were read.
    std::shared_ptr<Error> lastError() const { return lastError_; }

    // The constructor's two halves. The alternate header is looked for where
    // the primary header says, or in the last block when there is no
    // primary header.
    bool readPrimary(const std::shared_ptr<ByteStream> &stream);
    bool readAlternate(const std::shared_ptr<ByteStream> &stream);
    // One header at lba: signature, revision and a header size of at least 92.
    bool readHeaderAt(ByteStream &stream, uint64_t lba, Header &out);

    // Sector 0 carries the MBR signature and an entry of type 0xEE starting
    // at block 1. Its size field is not looked at: tools write 0xFFFFFFFF
    // for large disks, and an image cut short has one running past its end.
    static bool hasProtectiveMBR(const std::shared_ptr<ByteStream> &stream);
    // A window over the entry's blocks; null when its bytes cannot be
    // counted in 64 bits or it is inverted.
    std::shared_ptr<ByteStreamRange> makeEntryStream(const std::shared_ptr<ByteStream> &stream,
                                                     const Entry &entry) const;

    // The unused stretches of the usable blocks that writeGPT would lay out
    // on such a disk, sorted by start.
    static std::vector<Extent> freeExtents(const std::vector<Entry> &entries,
                                           const Geometry &geometry);

    // Writes a protective MBR, both headers and both entry arrays. Refused
    // (nothing written) for a disk of fewer than 2 x array blocks + 3 blocks,
    // more than 128 entries, or entries that are inverted, overlap or leave
    // the usable blocks. A null unique GUID gets a random one. Names are cut
    // to 36 UTF-16 units; a name that is not UTF-8 throws utf8::invalid_utf8.
    // An I/O failure can leave a partly written table.
    static bool writeGPT(const std::shared_ptr<ByteStream> &stream,
                         const std::vector<Entry> &entries,
                         std::shared_ptr<Error> *error = nullptr);

    // Blocks of a 16 KB entry array on a disk of this block size.
    static uint64_t entryArrayBlocks(uint32_t blockSize);

  private:
    bool readEntries(ByteStream &stream, const Header &header, std::vector<Entry> &out);
    bool fail(int code, std::string text);

    uint32_t blockSize_ = 512;
    bool valid_ = false;
    bool alternateValid_ = false;
    bool havePrimaryHeader_ = false;
    std::vector<Entry> primary_;
    std::vector<Entry> alternate_;
    Header primaryHeader_{};
    Header alternateHeader_{};
    std::shared_ptr<Error> lastError_;
};

}  // namespace VX
