// The records behind the expert windows, read from the backend's answers:
// blocks, allocation-block layouts, extents, compression figures, node and
// medium records, and the texts the windows make of them. Every answer is a
// peer's bytes: only whole records are read, texts only inside their fields.
#pragma once

#include "engine/include/media_info.h"
#include "engine/include/node_info.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace expert {

constexpr int kBlockSize = 512;

// A block answer as the viewer shows it: empty stays empty (unreadable);
// a shorter answer is zero-filled to 512 bytes, a longer one cut to 512.
QByteArray fullBlock(const QByteArray &answer);
// A byte of a dump's text column: below 0x20 and from 0x7F up a ".".
char dumpChar(uint8_t byte);
// The 32 lines of a 512-byte block, addresses from base.
QString blockDump(const QByteArray &block, int64_t base);
// The inspector's first-bytes line; nothing unless exactly 16 bytes.
std::optional<QString> firstBytesLine(const QByteArray &bytes);
// Bytes as characters, outside 0x20..0x7E a ".".
QString printable(const QByteArray &bytes);
// A char[N] field up to its first NUL, at most N bytes.
QString fieldText(const char *field, size_t size);

struct AblRecord {
    int32_t cls = 0;
    int32_t block_size = 0;
    int32_t confidence = 0;
    int64_t offset = 0;
    QString size_sources;
    QString offset_sources;
};
// The whole 280-byte records of an abl_info: answer; a partial tail is not read.
std::vector<AblRecord> parseAblInfo(const QByteArray &answer);

struct Extent {
    int64_t start = 0;
    int64_t length = 0;
};
// The whole 16-byte {start, length} records; a partial tail is not read.
std::vector<Extent> parseExtents(const QByteArray &answer);

struct CompressedSizes {
    int64_t compressed = 0;
    int64_t uncompressed = 0;
};
// Exactly 16 bytes, else nothing.
std::optional<CompressedSizes> parseCompressedInfo(const QByteArray &answer);

struct Xattr {
    QString name;
    QByteArray data;
};

// Exactly one record, else nothing.
std::optional<NodeInfo> nodeInfoFrom(const QByteArray &answer);
std::optional<MediaInfo> mediaInfoFrom(const QByteArray &answer);

QString flagsString(uint32_t flags);
QString mediaFlagsString(uint32_t flags);
// The first n_children ids (n bounded by the array), joined by spaces.
QString mediaChildrenString(const MediaInfo &info);
// "%llu (%@)": the number and its byte size.
QString valueForSize(uint64_t n);

// A file-system keyref's scan slot, type and whole file-system index.
constexpr uint64_t kFileSystemMask = 0x0FFFFF0000000000ull;
inline bool sameFileSystem(int64_t a, int64_t b) {
    return ((uint64_t(a) ^ uint64_t(b)) & kFileSystemMask) == 0;
}

}  // namespace expert
