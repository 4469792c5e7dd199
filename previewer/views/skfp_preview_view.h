// The preview view of the previewer's window: tells a file's kind, makes the
// view for it, and remembers the paths whose preview failed.
#pragma once

#include "previewer/documents/document_preview.h"
#include "previewer/views/preview_core.h"

#include <QLabel>
#include <QString>
#include <QTextEdit>
#include <QWidget>

class QMediaPlayer;

class SKFPPreviewDelegate {
  public:
    virtual ~SKFPPreviewDelegate() = default;
    virtual void previewSucceeded(QWidget *preview) = 0;
    virtual void previewFailed(QWidget *preview) = 0;
    virtual void beginRecovery() {}
};

// Shows a thumbnail at its own size from the top left.
class SKFPImageView : public QLabel {
    Q_OBJECT
  public:
    explicit SKFPImageView(QWidget *parent = nullptr);
};

// Text and HTML from a recovered file: read-only, and nothing an HTML page
// names (local files, web addresses) is ever loaded.
class SKFPTextView : public QTextEdit {
    Q_OBJECT
  public:
    explicit SKFPTextView(QWidget *parent = nullptr);
    int resourceRequests() const { return resource_requests_; }

  protected:
    QVariant loadResource(int type, const QUrl &name) override;

  private:
    int resource_requests_ = 0;
};

class SKFPPreView : public QWidget {
    Q_OBJECT
  public:
    explicit SKFPPreView(QWidget *parent = nullptr);

    void setDelegate(SKFPPreviewDelegate *d) { delegate_ = d; }
    SKFPPreviewDelegate *delegate() const { return delegate_; }
    void setPreviewPath(const QString &path) { path_ = path; }
    QString previewPath() const { return path_; }
    void setConverters(const skfp::Converters &c) { converters_ = c; }
    void setAutoplay(bool on) { autoplay_ = on; }

    // The toolkit's image and movie types, built once per process.
    static const skfp::KindTables &kindTables();
    static int determineFileType(const QString &type);

    void startPreview();
    void setVisibleView(QWidget *view);
    QWidget *visibleView() const;
    void stopAnyPreview();
    void clearFailedPaths() { failed_.clear(); }
    bool isFailedPath(const QString &p) const { return failed_.contains(p.toStdString()); }
    void beginRecovery();

    // The makers: a view, or null.
    QWidget *RTFWordPreview();
    QWidget *imagePreview();
    QWidget *moviePreview();
    QWidget *pdfPreview();
    QWidget *quickLookPreview();
    QWidget *scrollViewWithText(const QString &text, bool html);

  private:
    QWidget *documentView(const skfp::DocumentPreview &d);
    QWidget *plainFileView(bool html);

    SKFPPreviewDelegate *delegate_ = nullptr;
    QString path_;
    skfp::FailedPaths failed_;
    skfp::Converters converters_;
    bool autoplay_ = false;
};

// Image sizes refused before decoding.
constexpr int kImageMaxSide = 16384;
constexpr qint64 kImageMaxPixels = qint64(64) << 20;
constexpr int kImageAllocationLimitMiB = 256;
