/*
 * Captures a window's content, blurs the pixels and wraps the result in an image view of the
 * content's logical size. The box blur works on 24-bit colour without alpha, while the Gaussian
 * keeps alpha and filters rows first and then columns. VXBlurWindow takes over such a view as its
 * child and watches the parent through an event filter to stay on top of its content. Views
 * returned to callers have no parent widget, so the caller must delete them or give them one.
 */
#include "VXCommon/controls/sheets/vx_blur.h"

#include "VXCommon/controls/categories/vx_windows.h"
#include "VXCommon/controls/statusbar/vx_status_bar_manager.h"
#include "VXCommon/controls/views/vx_image_views.h"
#include "VXCommon/foundation/vx_cfuncs.h"

#include <QEvent>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// One pass: every pixel becomes the mean of its neighbourhood inside the
// image, read from src (row length srcStride) and written to dst. With src
// == dst the pass runs in place.
void boxPass(const uchar *src, qsizetype srcStride, uchar *dst, qsizetype dstStride, int w, int h) {
    // The ranges are cut at the borders: for the top-left pixel of a 3 x 3 image both run from 0
    // to 1, so n is 4. The pixel itself is always counted, so n is never 0.
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            int sum[3] = {0, 0, 0};
            int n = 0;
            for (int yy = std::max(0, y - 1); yy <= std::min(h - 1, y + 1); ++yy) {
                const uchar *row = src + yy * srcStride;
                for (int xx = std::max(0, x - 1); xx <= std::min(w - 1, x + 1); ++xx) {
                    for (int c = 0; c < 3; ++c) sum[c] += row[xx * 3 + c];
                    ++n;
                }
            }
            uchar *out = dst + y * dstStride + x * 3;
            for (int c = 0; c < 3; ++c) out[c] = uchar(sum[c] / n);
        }
    }
}

VXAccessibleImageView *imageViewFor(const QImage &blurred, QSize size) {
    auto *view = new VXAccessibleImageView;
    view->setImage(blurred);
    view->setGeometry(QRect(QPoint(0, 0), size));
    return view;
}

QSize contentSize(QWidget *window) {
    return VXContentView(window)->size();
}

}  // namespace

QImage VXBlur::blur(const QImage &image) {
    if (image.isNull()) return QImage();
    // Rows are padded to 4 bytes, so 5 pixels use 15 bytes of a 16-byte row; offsets must
    // therefore use bytesPerLine, not width times 3.
    const QImage src = image.convertToFormat(QImage::Format_RGB888);
    const int w = src.width(), h = src.height();
    QImage out(w, h, QImage::Format_RGB888);
    boxPass(src.constBits(), src.bytesPerLine(), out.bits(), out.bytesPerLine(), w, h);
    // Nothing else shares out, so bits() makes no copy and both pointers name the same memory.
    for (int pass = 0; pass < 2; ++pass)
        boxPass(out.constBits(), out.bytesPerLine(), out.bits(), out.bytesPerLine(), w, h);
    return out;
}

VXAccessibleImageView *VXBlur::blurImageViewForWindow(QWidget *window) {
    if (!window) return nullptr;
    const QImage shot = VXSnapshotImageForContentView(window);
    if (shot.isNull()) return nullptr;
    return imageViewFor(blur(shot), contentSize(window));
}

QImage VXGaussianBlur::blurImage(const QImage &image, double radius) {
    if (image.isNull()) return QImage();
    // Premultiplied colour keeps transparent pixels from bleeding their colour into the blur. All
    // four channels use the same weights and rounding, so no colour value ends up above its alpha.
    QImage img = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const int w = img.width(), h = img.height();
    // The kernel reaches three deviations to each side: radius 5 gives k = 15 and 31 weights. Two
    // one-dimensional passes then read 62 pixels per result instead of 961.
    const int k = std::max(1, int(std::ceil(radius * 3)));
    std::vector<int> weights(2 * k + 1);
    {
        double total = 0;
        std::vector<double> g(2 * k + 1);
        for (int i = -k; i <= k; ++i)
            total += g[i + k] = std::exp(-(i * i) / (2 * radius * radius));
        // Dividing by the total makes the weights add up to about 65536, which is 1.0 here, so
        // flat areas keep their brightness.
        for (int i = 0; i <= 2 * k; ++i) weights[i] = int(std::lround(g[i] / total * 65536));
    }
    std::vector<quint32> line(std::max(w, h));
    // Horizontal then vertical, each channel in 16.16 fixed point.
    auto run = [&](quint32 *base, int count, qsizetype step) {
        // The line is copied first because results overwrite base, and later pixels still need the
        // unblurred neighbours.
        for (int i = 0; i < count; ++i) line[i] = base[i * step];
        for (int i = 0; i < count; ++i) {
            quint64 acc[4] = {0, 0, 0, 0};
            for (int j = -k; j <= k; ++j) {
                // Past the ends the border pixel is repeated: for i = 0 and j = -15 the index is
                // 0.
                const quint32 px = line[std::clamp(i + j, 0, count - 1)];
                const quint64 wt = quint64(weights[j + k]);
                acc[0] += wt * (px & 0xff);
                acc[1] += wt * ((px >> 8) & 0xff);
                acc[2] += wt * ((px >> 16) & 0xff);
                acc[3] += wt * (px >> 24);
            }
            // Adding 32768 rounds to the nearest value. The weights were rounded one by one and
            // may add up to slightly more than 65536, hence the limit of 255 that keeps a channel
            // out of the next one's bits.
            quint32 v = 0;
            for (int c = 0; c < 4; ++c)
                v |= quint32(std::min<quint64>(255, (acc[c] + 32768) >> 16)) << (8 * c);
            base[i * step] = v;
        }
    };
    const qsizetype stride = img.bytesPerLine() / 4;
    // If the conversion returned a shared image, bits() detaches it here, so the caller's image is
    // not changed.
    auto *bits = reinterpret_cast<quint32 *>(img.bits());
    for (int y = 0; y < h; ++y) run(bits + y * stride, w, 1);
    for (int x = 0; x < w; ++x) run(bits + x, h, stride);
    return img;
}

VXAccessibleImageView *VXGaussianBlur::blurImageViewForWindow(QWidget *window) {
    if (!window) {
        VXLog("Invalid blur window.");
        return nullptr;
    }
    const QImage shot = VXSnapshotImageForContentView(window);
    if (shot.isNull()) {
        VXLog("Couldn't create image for window.");
        return nullptr;
    }
    QImage blurred = blurImage(shot, 5.0);
    // A capture at ratio 2 has 400 pixels for 200 logical ones; with the same ratio the blurred
    // image covers the same logical size.
    blurred.setDevicePixelRatio(shot.devicePixelRatio());
    return imageViewFor(blurred, contentSize(window));
}

VXBlurWindow *VXBlurWindow::createForParentWindow(QWidget *parent) {
    VXAccessibleImageView *view = VXGaussianBlur::blurImageViewForWindow(parent);
    if (!view || view->image().isNull()) {
        VXLog("Failed to create window image.");
        delete view;
        return nullptr;
    }
    return new VXBlurWindow(parent, view);
}

// The window has no Qt parent, so the watched window's end does not delete it; parent_ merely
// becomes null. The view becomes a child and is deleted with this window.
VXBlurWindow::VXBlurWindow(QWidget *parent, VXAccessibleImageView *view)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint), parent_(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    view->setParent(this);
    view->move(0, 0);
    resize(view->size());
    reposition();
    parent->installEventFilter(this);
}

VXBlurWindow::~VXBlurWindow() {
    if (parent_) parent_->removeEventFilter(this);
}

void VXBlurWindow::reposition() {
    // The frame's bottom-left corner is the content's: the copy lies over the
    // parent's content.
    move(parent_ ? VXContentView(parent_)->mapToGlobal(QPoint(0, 0)) : QPoint(0, 0));
}

bool VXBlurWindow::eventFilter(QObject *o, QEvent *ev) {
    // Returning false below lets the parent handle its own move as usual.
    if (o == parent_ && ev->type() == QEvent::Move) reposition();
    return false;
}
