// Data helpers: base64, SHA-256 of a file and gzip.
#pragma once

#include <QByteArray>
#include <QString>

namespace VXData {

// Decoded bytes (unknown characters skipped); throws std::invalid_argument
// "Input string cannot be nil." for a null string; empty for "".
QByteArray dataWithBase64EncodedString(const QString &text);
// Base64 without line breaks; "" for empty data.
QString base64EncodedString(const QByteArray &data);
// The 32-byte digest of the file's contents, or a null array.
QByteArray SHA256DigestWithContentsOfFile(const QString &path);
// A gzip stream, or a null array for empty data or a compressor failure.
QByteArray gzipCompressed(const QByteArray &data);
// The unpacked contents of a gzip file, or a null array when it cannot be
// opened or yields nothing.
QByteArray dataWithDecompressedContentsOfGzipFile(const QString &path);

}  // namespace VXData
