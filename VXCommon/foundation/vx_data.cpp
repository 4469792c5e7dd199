/*
 * Converts bytes to and from base64, hashes a file with SHA-256 through OpenSSL, and packs and
 * unpacks gzip data through zlib. The functions share no state and can be called in any order.
 * Apart from the exception for a null string, a failure shows as a null array, but a gzip file
 * that breaks off midway still yields the part that was read.
 */
#include "VXCommon/foundation/vx_data.h"

#include <QFile>

#include <openssl/evp.h>
#include <zlib.h>

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>

namespace VXData {

QByteArray dataWithBase64EncodedString(const QString &text) {
    if (text.isNull()) throw std::invalid_argument("Input string cannot be nil.");
    QByteArray in;
    for (QChar c : text) {
        // The test is on the whole UTF-16 unit, before it is narrowed: U+0141 cut to one byte
        // would be 0x41, 'A', and would slip into the data.
        const char16_t u = c.unicode();
        if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '+' ||
            u == '/' || u == '=')
            in += char(u);
    }
    QByteArray out = QByteArray::fromBase64(in);
    // Text with nothing to decode, such as "", gives an empty array that is not null.
    if (out.isNull()) out = QByteArray("");
    return out;
}

QString base64EncodedString(const QByteArray &data) {
    return QString::fromLatin1(data.toBase64());
}

QByteArray SHA256DigestWithContentsOfFile(const QString &path) {
    const int fd = open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return QByteArray();
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX *)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    bool ok = ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) == 1;
    char buf[8192];
    while (ok) {
        const ssize_t got = read(fd, buf, sizeof buf);
        // A read broken by a signal is tried again. End of file leaves ok set, while a real error
        // clears it, so the digest of a half-read file is never returned.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) ok = false;
        if (got <= 0) break;
        ok = EVP_DigestUpdate(ctx.get(), buf, size_t(got)) == 1;
    }
    close(fd);
    if (!ok) return QByteArray();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &len) != 1) return QByteArray();
    return QByteArray(reinterpret_cast<const char *>(digest), int(len));
}

QByteArray gzipCompressed(const QByteArray &data) {
    if (data.isEmpty()) return QByteArray();
    z_stream z{};
    // 31 is 15 + 16: the largest window, with a gzip header and trailer instead of zlib's.
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return QByteArray();
    constexpr int kStep = 16 * 1024;
    QByteArray out(kStep, '\0');
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    z.avail_in = uInt(data.size());
    int rc = Z_OK;
    while (rc == Z_OK || rc == Z_BUF_ERROR) {
        // total_out is both the count of bytes written and the offset of the next one. next_out is
        // set again on each pass because resize may move the buffer. A 40,000-byte result takes
        // buffers of 16,384, 32,768 and then 49,152 bytes.
        if (z.total_out >= uLong(out.size())) out.resize(out.size() + kStep);
        z.next_out = reinterpret_cast<Bytef *>(out.data()) + z.total_out;
        z.avail_out = uInt(out.size() - qsizetype(z.total_out));
        rc = deflate(&z, Z_FINISH);
        // With output room left, Z_BUF_ERROR means no progress is possible, so another pass would
        // loop forever.
        if (rc == Z_BUF_ERROR && z.avail_out != 0) break;
    }
    const bool ok = rc == Z_STREAM_END;
    out.resize(qsizetype(z.total_out));
    deflateEnd(&z);
    return ok ? out : QByteArray();
}

QByteArray dataWithDecompressedContentsOfGzipFile(const QString &path) {
    gzFile f = gzopen(QFile::encodeName(path).constData(), "rb");
    if (!f) return QByteArray();
    QByteArray out;
    char buf[1024];
    for (;;) {
        const int got = gzread(f, buf, sizeof buf);
        if (got <= 0) break;  // a read error keeps what was read
        out.append(buf, got);
    }
    gzclose(f);
    return out.isEmpty() ? QByteArray() : out;
}

}  // namespace VXData
