/*
 * Turns a path into an icon image by two routes: what Qt's reader decodes is stretched to the
 * wanted side, while icon files, and files Qt fails on, go to the entry walk. The walk reads
 * through a descriptor opened and closed here, and hands candidate entries back for decoding. A
 * failure on the second route is logged and gives a null image.
 */
#include "VXCommon/controls/icns/vx_icns_image.h"

#include "VXCommon/controls/icns/vx_icns_parse.h"
#include "VXCommon/foundation/vx_cfuncs.h"
#include "VXCommon/foundation/vx_strings.h"

#include <QImageReader>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

QImage VXICNSImageAtPath(const QString &path, bool small) {
    const QByteArray fs = VXString::safeFileSystemRepresentation(path);
    if (fs.isNull()) return QImage();
    const int side = small ? 256 : 512;

    // The image reader's answer is used as it is, scaled to the icon's side;
    // an icon file is always read here, for its entry of that side, whether
    // or not an installed image plugin also reads the format.
    {
        QImageReader reader(path);
        if (reader.format().toLower() != "icns") {
            QImage image = reader.read();
            if (!image.isNull())
                return image.scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        }
    }

    const int fd = ::open(fs.constData(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    // st is looked at only once fd has proved valid. A directory opens with O_RDONLY too, so the
    // regular-file test is what rejects it.
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0) ::close(fd);
        VXLog("ICNS: Couldn't open file.");
        return QImage();
    }
    VXICNSReader reader;
    reader.size = uint64_t(st.st_size);
    reader.read = [fd](uint64_t offset, uint8_t *buffer, size_t length) {
        size_t done = 0;
        while (done < length) {
            const ssize_t n = pread(fd, buffer + done, length - done, off_t(offset + done));
            if (n < 0 && errno == EINTR) continue;
            // Zero means the file ended early, for instance because it shrank after fstat.
            if (n <= 0) return false;
            done += size_t(n);
        }
        return true;
    };
    QImage found;
    const VXICNSResult result =
        VXICNSFindEntry(reader, small ? VXICNSType("ic08") : VXICNSType("ic09"),
                        [&found](std::vector<uint8_t> &data) {
                            QImage image;
                            // Answering false sends the walk on to the next entry of the same
                            // type.
                            if (data.size() > size_t(INT32_MAX) ||
                                !image.loadFromData(data.data(), int(data.size())))
                                return false;
                            found = image;
                            return true;
                        });
    ::close(fd);
    if (const char *message = VXICNSResultMessage(result)) {
        VXLog("%s", message);
        return QImage();
    }
    return found;
}
