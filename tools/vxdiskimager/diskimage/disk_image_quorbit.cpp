/*
 * Reads the header from the front and the counts and block table from the back, then builds the
 * file offset of each block at opening. A sector read picks its block, has load bring it into a
 * buffer and copies from there. One block is cached at a time, so reads in ascending order decode
 * each block once.
 */
#include "tools/vxdiskimager/diskimage/disk_image_quorbit.h"

#include <bzlib.h>
#include <zlib.h>

#include <cstring>

namespace VX {

using namespace diskimage;

DiskImageQuorbit::DiskImageQuorbit(std::shared_ptr<ByteStream> stream)
    : stream_(std::move(stream)) {
    if (!stream_ || stream_->mode() == ByteStream::kAppend) reject();
    uint8_t h[kHeaderSize];
    if (!readExactAt(*stream_, 0, h, sizeof h)) reject();
    if (memcmp(h, "QRBTDSK1", 8) != 0) reject();
    const uint32_t blockSize = le32(h + 8);
    if (blockSize == 0 || blockSize > kMaxBlockSize) reject();
    if (h[12] > 1 || h[13] > 1 || h[14] != 0 || h[15] != 0) reject();
    const uint32_t sectorSize = h[13] == 0 ? 512 : 4096;
    // Blocks hold whole sectors, so a sector never straddles two blocks.
    if (blockSize % sectorSize != 0) reject();

    const uint64_t length = stream_->length();
    if (length < kHeaderSize + kTrailerSize) reject();
    uint8_t t[kTrailerSize];
    if (!readExactAt(*stream_, length - kTrailerSize, t, sizeof t)) reject();
    const uint64_t sectors = le64(t);
    const uint32_t count = le32(t + 8);
    if (sectors == 0 || count == 0 || count > kMaxBlockCount) reject();
    if (sectors > UINT64_MAX / sectorSize) reject();
    // The table lies between the header and the trailer.
    const uint64_t tableSize = uint64_t(count) * 4;
    if (tableSize > length - kHeaderSize - kTrailerSize) reject();
    std::vector<uint8_t> table(tableSize);
    // The table ends where the trailer begins: in a file of 1000 bytes with 3 blocks it takes the
    // 12 bytes from 976.
    if (!readExactAt(*stream_, length - kTrailerSize - tableSize, table.data(), tableSize))
        reject();

    blocks_.resize(count);
    uint64_t offset = kHeaderSize;  // 2^24 entries of 2^28 bytes cannot overflow
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t entry = le32(table.data() + 4 * size_t(i));
        // The top four bits are the kind and the low 28 the stored length, so this refuses kinds
        // above 2. 0x10000200 is a compressed block of 512 bytes.
        if (entry > 0x2FFFFFFF) reject();
        // Entries carry lengths but no positions, so each block starts where the lengths before it
        // add up to.
        blocks_[i] = {entry, offset};
        offset += entry & 0x0FFFFFFF;
    }
    blockSize_ = blockSize;
    compressor_ = h[12];
    sectorSize_ = sectorSize;
    sectorsPerBlock_ = blockSize / sectorSize;
    sectorCount_ = sectors;
    imageSize_ = length;
    readBuffer_.resize(blockSize);
    blockBuffer_.resize(2 * uint64_t(blockSize));
}

bool DiskImageQuorbit::load(uint32_t index) {
    const Block &b = blocks_[index];
    const uint32_t kind = b.entry >> 28;
    const uint32_t stored = b.entry & 0x0FFFFFFF;
    if (kind == kZero) {
        valid_ = blockSize_;
        return true;
    }
    // readBuffer_ holds exactly one block, so a longer stored length would overrun it.
    if (stored > blockSize_) return false;
    if (!readExactAt(*stream_, b.offset, readBuffer_.data(), stored)) return false;
    if (kind == kStored) {
        valid_ = stored;
        return true;
    }
    if (compressor_ == 1) {
        // In: the room in the output buffer; out: the bytes decoded. Data that needs more room
        // than that makes the decoder fail.
        unsigned int out = unsigned(blockBuffer_.size());
        if (BZ2_bzBuffToBuffDecompress(reinterpret_cast<char *>(blockBuffer_.data()), &out,
                                       reinterpret_cast<char *>(readBuffer_.data()), stored, 0,
                                       0) != BZ_OK)
            return false;
        valid_ = out;
    } else {
        uLongf out = uLongf(blockBuffer_.size());
        if (uncompress(blockBuffer_.data(), &out, readBuffer_.data(), stored) != Z_OK) return false;
        valid_ = out;
    }
    return true;
}

bool DiskImageQuorbit::readSector(uint64_t sector, void *buffer, uint64_t length) {
    if (buffer == nullptr || length < 512 || sector >= sectorCount_) return false;
    const uint64_t index = sector / sectorsPerBlock_;
    if (index >= blocks_.size()) return false;
    if (!cached_ || cachedBlock_ != index) {
        // Dropped before loading, because a load that fails halfway has already overwritten the
        // buffers of the old block.
        cached_ = false;
        if (!load(uint32_t(index))) return false;
        cached_ = true;
        cachedBlock_ = uint32_t(index);
    }
    const uint64_t offset = (sector % sectorsPerBlock_) * sectorSize_;
    // Testing length first keeps the subtraction from wrapping. With 4096-byte blocks of 512-byte
    // sectors, sector 9 is at offset 512 of block 1, and up to 3584 bytes can be read from there.
    if (length > blockSize_ || offset > blockSize_ - length) return false;
    // A short stored or decoded block holds no bytes for the sectors past its end.
    if (offset + length > valid_) return false;
    const uint32_t kind = blocks_[index].entry >> 28;
    if (kind == kZero)
        memset(buffer, 0, length);
    else
        memcpy(buffer, (kind == kCompressed ? blockBuffer_ : readBuffer_).data() + offset, length);
    return true;
}

}  // namespace VX
