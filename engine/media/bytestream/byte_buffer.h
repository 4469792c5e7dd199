// ByteBuffer: a growable byte buffer (the GPT reader keeps partition-entry
// arrays in one). Bytes added by growth are zero.
#pragma once

#include <cstdint>
#include <istream>
#include <vector>

class ByteBuffer {
public:
    ByteBuffer() = default;
    explicit ByteBuffer(uint64_t size);  // size zero bytes
    ByteBuffer(const void *data, uint64_t count);
    ByteBuffer(const ByteBuffer &other) = default;
    ByteBuffer &operator=(const ByteBuffer &other) = default;
    // The source is left empty.
    ByteBuffer(ByteBuffer &&other) noexcept;
    ByteBuffer &operator=(ByteBuffer &&other) noexcept;

    uint8_t *data() { return bytes_.data(); }
    const uint8_t *data() const { return bytes_.data(); }
    uint64_t size() const { return bytes_.size(); }
    bool empty() const { return bytes_.empty(); }

    void append(const void *data, uint64_t count);
    // Nothing when other is this buffer or empty.
    void append(const ByteBuffer &other);
    void append(const ByteBuffer &other, uint64_t maxCount);

    void resize(uint64_t size);
    void reserve(uint64_t size);
    // Grows by count zero bytes; returns the new size.
    uint64_t extend(uint64_t count);

    // Bytes copied from offset (0 past the end or for a null destination).
    uint64_t copyOut(uint64_t offset, uint64_t count, void *dest) const;
    // Replaces count bytes at position by sourceCount bytes of source.
    // False for no source bytes or a range past the end.
    bool replace(uint64_t position, uint64_t count, const void *source, uint64_t sourceCount);
    // Nothing for a range past the end.
    void erase(uint64_t position, uint64_t count);

    // Same bytes.
    bool operator==(const ByteBuffer &other) const { return bytes_ == other.bytes_; }

    // Appends what the stream holds: whole blocks while the stream buffer
    // has them, else byte by byte up to the end or a zero byte (not kept).
    std::istream &readFrom(std::istream &in);

private:
    std::vector<uint8_t> bytes_;
};
