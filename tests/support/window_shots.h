// Screenshots of real windows for pixel probes, kept as PNG files under
// tests/screenshots of the build tree.
#pragma once

#include <QDir>
#include <QImage>
#include <QScreen>
#include <QString>
#include <QWidget>

namespace sktest {

// The window's pixels as the X server shows them, saved as <name>.png.
inline QImage grab_window(QWidget *window, const QString &name) {
    QScreen *screen = window->screen();
    const QImage img =
        screen ? screen->grabWindow(window->winId()).toImage().convertToFormat(QImage::Format_RGB32)
               : QImage();
    const QString dir = QStringLiteral(SKARVEL_BINARY_DIR "/tests/screenshots");
    QDir().mkpath(dir);
    if (!img.isNull()) img.save(dir + "/" + name + ".png");
    return img;
}

inline int lightness(QRgb c) {
    return (qRed(c) + qGreen(c) + qBlue(c)) / 3;
}

}  // namespace sktest
