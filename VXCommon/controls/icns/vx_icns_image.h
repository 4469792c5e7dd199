// A large icon out of an icon ("icns") file: the image reader first, then
// our own walk for the 512-pixel ("ic09") or 256-pixel ("ic08") entry.
#pragma once

#include <QImage>
#include <QString>

// The 512- or 256-pixel image; a null image (and one log line) on failure.
QImage VXICNSImageAtPath(const QString &path, bool small);
inline QImage VXICNSImage512AtPath(const QString &path) {
    return VXICNSImageAtPath(path, false);
}
inline QImage VXICNSImage256AtPath(const QString &path) {
    return VXICNSImageAtPath(path, true);
}
