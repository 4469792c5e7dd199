// Sheets that slide down over a window's content: an overlay child widget
// covering the parent's content exactly (a blurred copy of it below, the
// sheet's own view on top), shown modally or not, and closed with the
// number of the button that ended it.
#pragma once

#include <QEventLoop>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

class QAbstractButton;
class VXSlidingSheetController;

// Buttons answer keys through their key equivalent ("\r" Return, "\x1b"
// Escape, empty: none), which the sheet looks up among its buttons.
void VXSetKeyEquivalent(QAbstractButton *button, const QString &key);
QString VXKeyEquivalent(const QAbstractButton *button);

// The informal close-delegate protocol.
class VXSlidingSheetCloseDelegate {
  public:
    virtual ~VXSlidingSheetCloseDelegate() = default;
    virtual void slidingSheetDidClose(VXSlidingSheetController *sheet, qint64 result) = 0;
};

// The overlay: its content view (the blurred copy, or a clear view) fills
// it; key equivalents of its buttons and Tab stay inside it.
class VXHSlidingSheetWindow : public QWidget {
    Q_OBJECT
  public:
    explicit VXHSlidingSheetWindow(QWidget *parent = nullptr);
    // The view shown is its owner's: it leaves the sheet when the sheet goes
    // (with its parent window, say).
    ~VXHSlidingSheetWindow() override;
    void setShownView(QWidget *view) { shown_ = view; }
    QWidget *shownView() const { return shown_; }
    QWidget *contentView() const { return content_; }
    // The old content view is deleted.
    void setContentView(QWidget *view);
    // Clicks the visible, enabled button with that key equivalent.
    bool performKeyEquivalent(const QString &key);

  protected:
    void keyPressEvent(QKeyEvent *ev) override;
    void resizeEvent(QResizeEvent *ev) override;
    bool focusNextPrevChild(bool next) override;

  private:
    QPointer<QWidget> content_, shown_;
};

class VXSlidingSheetController : public QObject {
    Q_OBJECT
  public:
    explicit VXSlidingSheetController(QObject *parent = nullptr);
    ~VXSlidingSheetController() override;

    void setBlursBackground(bool blur) { blur_ = blur; }
    bool blursBackground() const { return blur_; }

    // Hooks: the view to show in the sheet (here view itself), and the
    // sheet having closed (here nothing).
    virtual QWidget *setupSheet(VXHSlidingSheetWindow *sheet, QWidget *view, QWidget *parent);
    virtual void sheetDidClose() {}
    // The control that has focus once the sheet is up (none: the sheet).
    virtual QWidget *initialFocusWidget() { return nullptr; }

    // The child covers the parent's content (a main window's central
    // widget, else the window).
    static void sizeChild(QWidget *child, QWidget *parent);
    VXHSlidingSheetWindow *setupChildWindowForWindow(QWidget *parent, QWidget *view, bool animate);

    // The button number that closed the sheet; -1 (logged) when the sheet
    // could not be shown or the run ended without a button (no parent, the
    // application quitting, another modal run of this sheet).
    qint64 runModalForWindow(QWidget *parent, bool animate);
    qint64 runModalForWindow(QWidget *parent, QWidget *view, bool animate);
    void showForWindow(QWidget *parent, QWidget *view, bool animate);

    void close() { closeWithButton(1); }
    void closeWithButton(qint64 n) { closeWithButton(n, false); }
    // Quitting leaves the windows as they are and slides nothing.
    void closeWithButton(qint64 n, bool quitting);
    bool isOpen() const;

    void setCloseDelegate(VXSlidingSheetCloseDelegate *d) { delegate_ = d; }
    void setTag(qint64 tag) { tag_ = tag; }
    qint64 tag() const { return tag_; }
    VXHSlidingSheetWindow *window() const { return sheet_; }
    bool isModal() const { return modal_; }
    bool wasAnimated() const { return ani_; }
    // The parent whose content the sheet covers while set up.
    QWidget *parentWindow() const { return parent_; }

  protected:
    bool eventFilter(QObject *o, QEvent *ev) override;

  private:
    class ModalFilter;
    bool blur_ = true;
    bool ani_ = false;
    bool modal_ = false;
    VXSlidingSheetCloseDelegate *delegate_ = nullptr;
    qint64 tag_ = 0;
    QPointer<VXHSlidingSheetWindow> sheet_;
    QPointer<QWidget> parent_, covered_, sheet_view_;
    QPointer<QEventLoop> loop_;
    qint64 result_ = -1;
    bool closed_ = false;
    bool open_ = false;
};
