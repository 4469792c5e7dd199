/*
 * Picks a maker by the file's kind, builds the view and installs it as the only item of the
 * layout. A maker that returns null means failure: the path goes into failed_ and is not tried
 * again until that set is cleared. Plain text, property lists and converted documents all end in
 * scrollViewWithText, while images, movies and PDFs get views of their own. The delegate hears of
 * success before the view is installed, and of failure after the path is recorded.
 */
#include "previewer/views/skfp_preview_view.h"

#include "VXCommon/controls/hud/vx_hud_window.h"
#include "previewer/views/skfp_movie_view.h"

#include <QCoreApplication>
#include <QImageReader>
#include <QMediaFormat>
#include <QMimeType>
#include <QPdfDocument>
#include <QPdfView>
#include <QPixmap>
#include <QVBoxLayout>

#include <exception>

namespace {

// Formats whose readers decode pictures only (no SVG: its reader parses documents).
const char *const kImageAllowList[] = {"bmp", "gif", "jpg", "jpeg", "png", "pbm", "pgm", "ppm", "xbm",
                                       "xpm", "ico", "cur", "tif", "tiff", "webp", "tga", "icns", "wbmp"};
// Ties quoted four-character HFS types to Qt format names. kindTables adds a type only when Qt
// lists its format, and the trailing space in 'BMP ' is part of the type.
const struct {
    const char *hfs;
    const char *format;
} kHfsImageTypes[] = {{"'JPEG'", "jpeg"}, {"'PNGf'", "png"}, {"'TIFF'", "tiff"}, {"'GIFf'", "gif"},
                      {"'BMP '", "bmp"}};

// The comparison is exact, so f must be lower case; imagePreview lowers the reader's format first.
// An empty format matches nothing.
bool allowed_image_format(const QByteArray &f) {
    for (const char *a : kImageAllowList)
        if (f == a) return true;
    return false;
}

// The document is the view's child; it goes before the view so that its
// last signals never reach a view half torn down.
class SKFPPdfView : public QPdfView {
  public:
    using QPdfView::QPdfView;
    // Deleting the document by hand also takes it off the view's child list, so it is not deleted
    // twice. When pdfPreview fails before setDocument, document() is null here and the document
    // goes as an ordinary child.
    ~SKFPPdfView() override {
        QPdfDocument *doc = document();
        setDocument(nullptr);
        delete doc;
    }
};

void log_exception(const char *maker, const std::exception &e) {
    qWarning("Caught exception in %s: %s", maker, e.what());
}

// A text view scrolls itself: its own scrollers are the ones shown.
VXHUDScrollView *hud_scroll_view(QWidget *document, bool scrolls_itself) {
    auto *scroll = new VXHUDScrollView;
    const Qt::ScrollBarPolicy policy = scrolls_itself ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAlwaysOn;
    scroll->setHorizontalScrollBarPolicy(policy);
    scroll->setVerticalScrollBarPolicy(policy);
    scroll->setAttribute(Qt::WA_TranslucentBackground);
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setWidgetResizable(true);
    scroll->setWidget(document);
    return scroll;
}

}  // namespace

SKFPImageView::SKFPImageView(QWidget *parent) : QLabel(parent) {
    setAlignment(Qt::AlignCenter);
    setFrameShape(QFrame::NoFrame);
}

SKFPTextView::SKFPTextView(QWidget *parent) : QTextEdit(parent) {
    setReadOnly(true);
    setTextInteractionFlags(Qt::NoTextInteraction);
    setFrameShape(QFrame::NoFrame);
}

// Answers each request with an invalid variant, without calling the base class; the counter is
// what resourceRequests reports.
QVariant SKFPTextView::loadResource(int, const QUrl &) {
    ++resource_requests_;
    return {};
}

// The system's converters; the previewer names its own helpers folder for skpptxtext.
SKFPPreView::SKFPPreView(QWidget *parent)
    : QWidget(parent), converters_(skfp::Converters::system(QCoreApplication::applicationDirPath().toStdString())) {
    auto *box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
}

const skfp::KindTables &SKFPPreView::kindTables() {
    // The static is filled on the first call and then kept, so formats that become available later
    // are not picked up.
    static const skfp::KindTables tables = [] {
        skfp::KindTables t;
        const QList<QByteArray> supported = QImageReader::supportedImageFormats();
        for (const QByteArray &f : supported)
            if (allowed_image_format(f)) t.image_types.insert(f.toStdString());
        for (const auto &h : kHfsImageTypes)
            if (supported.contains(h.format)) t.image_types.insert(h.hfs);
        QList<QMediaFormat::FileFormat> formats = QMediaFormat().supportedFileFormats(QMediaFormat::Decode);
        // The GStreamer backend of Qt 6.4 leaves the ISO containers out of its
        // list though its player opens them: its H.264 and AAC decoders stand for them.
        QMediaFormat any;
        if (any.supportedVideoCodecs(QMediaFormat::Decode).contains(QMediaFormat::VideoCodec::H264))
            formats << QMediaFormat::MPEG4 << QMediaFormat::QuickTime;
        if (any.supportedAudioCodecs(QMediaFormat::Decode).contains(QMediaFormat::AudioCodec::AAC))
            formats << QMediaFormat::Mpeg4Audio;
        for (QMediaFormat::FileFormat ff : formats) {
            QMediaFormat f(ff);
            // Suffixes are lowered because lookups use lower-case extensions; the set absorbs
            // those shared by several containers.
            for (const QString &s : f.mimeType().suffixes()) t.movie_types.insert(s.toLower().toStdString());
        }
        return t;
    }();
    return tables;
}

int SKFPPreView::determineFileType(const QString &type) {
    return skfp::determine_file_type(type.toStdString(), kindTables());
}

// The layout itself records the current view: item 0 is the view, and an empty layout means there
// is none.
QWidget *SKFPPreView::visibleView() const {
    QLayoutItem *item = layout()->count() ? layout()->itemAt(0) : nullptr;
    return item ? item->widget() : nullptr;
}

// Takes ownership of view and deletes the previous one at once, so a pointer kept from
// previewSucceeded goes stale at the next change. Null just clears the area.
void SKFPPreView::setVisibleView(QWidget *view) {
    QWidget *old = visibleView();
    // Without this return, passing the current view again would delete it and then use it.
    if (old && old == view) return;
    if (old) {
        layout()->removeWidget(old);
        delete old;
    }
    if (view) {
        view->setParent(this);
        view->setGeometry(rect());
        layout()->addWidget(view);
        view->show();
    }
}

void SKFPPreView::startPreview() {
    // The old view goes before the new one is built, so a playing movie ends even if the new
    // preview fails.
    setVisibleView(nullptr);
    QWidget *view = nullptr;
    if (!path_.isEmpty() && !failed_.contains(path_.toStdString())) {
        switch (skfp::file_kind(path_.toStdString(), kindTables())) {
        case skfp::kKindText: view = RTFWordPreview(); break;
        case skfp::kKindImage: view = imagePreview(); break;
        case skfp::kKindMovie: view = moviePreview(); break;
        case skfp::kKindPdf: view = pdfPreview(); break;
        case skfp::kKindQuickLook: view = quickLookPreview(); break;
        default: break;
        }
    }
    if (view) {
        // The view has no parent yet at this point. If the delegate installs it itself, the
        // setVisibleView call below finds the same view and does nothing.
        if (delegate_) delegate_->previewSucceeded(view);
        setVisibleView(view);
        return;
    }
    if (delegate_) {
        // A path already in the set comes through here too: it is reported again without a maker
        // having run. An empty path is reported but not stored, and without a delegate nothing is
        // stored.
        if (!path_.isEmpty()) failed_.add(path_.toStdString());
        delegate_->previewFailed(this);
    }
}

void SKFPPreView::stopAnyPreview() {
    // The cast gives null for any other view or for none, so only a movie is affected. It works
    // because movies are installed directly, not inside a scroller.
    if (auto *movie = qobject_cast<SKFPMovieView *>(visibleView())) movie->pause();
}

void SKFPPreView::beginRecovery() {
    if (delegate_) delegate_->beginRecovery();
}

QWidget *SKFPPreView::scrollViewWithText(const QString &text, bool html) {
    auto *edit = new SKFPTextView;
    edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    edit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    if (html) edit->setHtml(text);
    else edit->setPlainText(text);
    return hud_scroll_view(edit, true);
}

QWidget *SKFPPreView::plainFileView(bool html) {
    const skfp::TextRead r = skfp::read_bounded(path_.toStdString(), skfp::kTextPreviewMax);
    // An empty file counts as a failed preview, the same as one that cannot be read.
    if (!r.ok || r.bytes.empty()) return nullptr;
    QString text = QString::fromStdString(skfp::decode_text(r.bytes, r.cut));
    if (text.isEmpty()) return nullptr;
    if (r.cut) {
        const QString notice = QString::fromStdString(skfp::cut_notice(skfp::kTextPreviewMax));
        // The notice joins the text after decoding; in HTML it is escaped and gets its own
        // paragraph so that it is not read as markup.
        text += html ? "<p>" + notice.toHtmlEscaped() + "</p>" : notice;
    }
    return scrollViewWithText(text, html);
}

QWidget *SKFPPreView::documentView(const skfp::DocumentPreview &d) {
    if (!d.ok || d.bytes.empty()) return nullptr;
    QString text;
    // An encoding left empty or given as UTF-8 goes through decode_text, which settles the charset
    // from the bytes themselves.
    if (d.encoding.empty() || d.encoding == "UTF-8") text = QString::fromStdString(skfp::decode_text(d.bytes, d.cut));
    else text = QString::fromLatin1(d.bytes.data(), qsizetype(d.bytes.size()));
    // A conversion that yields only white space is treated as a failure rather than shown as a
    // blank page.
    if (text.trimmed().isEmpty()) return nullptr;
    const bool html = d.format == skfp::PreviewFormat::Html;
    if (d.cut) {
        const QString notice = QString::fromStdString(skfp::cut_notice(skfp::kQuickLookTextMax));
        text += html ? "<p>" + notice.toHtmlEscaped() + "</p>" : notice;
    }
    return scrollViewWithText(text, html);
}

QWidget *SKFPPreView::RTFWordPreview() {
    const std::string ext = skfp::lower_extension(path_.toStdString());
    if (ext == "plist") {
        const skfp::TextRead r = skfp::read_bounded(path_.toStdString(), skfp::kTextPreviewMax);
        std::string xml;
        // A cut list is incomplete, so it is not parsed. Then, as when parsing fails, control
        // falls through to plainFileView, which shows the raw content as text.
        if (r.ok && !r.cut && skfp::plist_to_xml(r.bytes, &xml))
            return scrollViewWithText(QString::fromUtf8(xml.data(), qsizetype(xml.size())), false);
    }
    // This is a prefix test: "scpt" and "scptd" both match.
    if (ext.rfind("scpt", 0) == 0) {
        qWarning("Couldn't open script: %s", "compiled scripts cannot be opened on this system");
        return nullptr;
    }
    try {
        if (ext == "rtf" || ext == "rtfd" || ext == "odt")
            return documentView(skfp::document_preview(path_.toStdString(), ext, converters_));
        return plainFileView(ext == "htm" || ext == "html");
    } catch (const std::exception &e) {
        log_exception("RTFWordPreview", e);
        return nullptr;
    }
}

QWidget *SKFPPreView::imagePreview() {
    try {
        QImageReader reader;
        // The format comes from the bytes, not the extension, and must be set before format() is
        // asked. A file named .png that holds SVG is therefore refused by the check below.
        reader.setDecideFormatFromContent(true);
        reader.setFileName(path_);
        // This setter is static in Qt, so the limit holds for all image readers in the process,
        // not just this one.
        reader.setAllocationLimit(kImageAllocationLimitMiB);
        if (!allowed_image_format(reader.format().toLower())) return nullptr;
        const QSize size = reader.size();
        // The size is checked before any pixels are decoded. 8192 x 8192 is exactly 67108864
        // pixels and passes; 16384 x 16384 passes the side limit but fails on pixels. If the
        // reader cannot tell the size, only the allocation limit applies.
        if (size.isValid() && (size.width() > kImageMaxSide || size.height() > kImageMaxSide ||
                               qint64(size.width()) * size.height() > kImageMaxPixels))
            return nullptr;
        const QSize box = size.isValid() && !rect().isEmpty() ? rect().size() : QSize();
        // Images are only scaled down: 4000 x 3000 in an 800 x 800 view is decoded at 800 x 600. A
        // 10000 x 2 image in a 500 x 500 view would come to 500 x 0, which expandedTo lifts to 500
        // x 1.
        if (box.isValid() && (size.width() > box.width() || size.height() > box.height()))
            reader.setScaledSize(size.scaled(box, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
        const QImage image = reader.read();
        if (image.isNull()) return nullptr;
        auto *view = new SKFPImageView;
        view->setPixmap(QPixmap::fromImage(image));
        view->setGeometry(rect());
        return view;
    } catch (const std::exception &e) {
        log_exception("imagePreview", e);
        return nullptr;
    }
}

// Never returns null: a movie that cannot be played shows its error inside the view, so its path
// does not enter failed_.
QWidget *SKFPPreView::moviePreview() { return new SKFPMovieView(path_, autoplay_); }

QWidget *SKFPPreView::pdfPreview() {
    try {
        auto *view = new SKFPPdfView;
        // As a child of the view, the document is freed with it on the failure path below.
        auto *doc = new QPdfDocument(view);
        if (doc->load(path_) != QPdfDocument::Error::None || doc->pageCount() <= 0) {
            delete view;
            return nullptr;
        }
        view->setPageMode(QPdfView::PageMode::MultiPage);
        view->setZoomMode(QPdfView::ZoomMode::FitToWidth);
        view->setDocument(doc);
        return view;
    } catch (const std::exception &e) {
        log_exception("pdfPreview", e);
        return nullptr;
    }
}

QWidget *SKFPPreView::quickLookPreview() {
    try {
        const std::string ext = skfp::lower_extension(path_.toStdString());
        // Shares documentView with the rich-text formats, so empty results and cut text are
        // handled alike.
        return documentView(skfp::quicklook_preview(path_.toStdString(), ext, converters_));
    } catch (const std::exception &e) {
        log_exception("quickLookPreview", e);
        return nullptr;
    }
}
