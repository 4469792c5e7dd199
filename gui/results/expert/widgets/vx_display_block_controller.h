// The raw block window: a hex dump of one 512-byte block of the source
// medium or of a found file's fork, a toolbar with Next, Previous and Go to
// Block…, and a pin check box. The logic is BlockViewer's; this only shows
// it and forwards the user's actions and the notices.
#pragma once

#include "gui/results/expert/block_viewer.h"

#include <QHash>
#include <QMainWindow>

#include <memory>

class QToolBar;
class VXToolbarItem;
namespace Ui {
class VXDisplayBlock;
}

class VXDisplayBlockController : public QMainWindow {
    Q_OBJECT
  public:
    static constexpr const char *kAutosaveName = "VXDisplayBlock";
    static constexpr const char *kToolbarIdentifier = "DisplayBlockWindowToolbarIdentifier";

    // engine: not owned; null: the shared one. The window deletes itself
    // when closed.
    explicit VXDisplayBlockController(ExpertEngine *engine = nullptr, QWidget *parent = nullptr);
    ~VXDisplayBlockController() override;

    void set_media(const MediaPtr &media, int64_t start) { viewer_.set_media(media, start); }
    void set_file_start(const QString &name, int32_t mediaID, int64_t keyref, int32_t fork,
                        bool show) {
        viewer_.set_file_start(name, mediaID, keyref, fork, show);
    }
    void set_window_title(const QString &title);

    BlockViewer &viewer() { return viewer_; }
    Ui::VXDisplayBlock *form() const { return ui_.get(); }
    QToolBar *toolbar() const { return toolbar_; }
    const QHash<QString, VXToolbarItem *> &toolbarItems() const { return items_; }

  public slots:
    void nextBlockMenuAction();
    void previousBlockMenuAction();
    void goToBlockMenuAction();
    void pin_button_action();

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

  private:
    void redraw();
    void saveFrame();

    std::unique_ptr<Ui::VXDisplayBlock> ui_;
    BlockViewer viewer_;
    QToolBar *toolbar_ = nullptr;
    QHash<QString, VXToolbarItem *> items_;
    bool frame_restored_ = false;
    bool hidden_inactive_ = false;
};

// Opens a window on one fork of a found file (fork 0 data, 1 resource),
// shown at once: the main window's doDisplayBlocks:name:media:keyref:fork:.
VXDisplayBlockController *expert_display_blocks(const QString &name, int32_t mediaID,
                                                int64_t keyref, int32_t fork,
                                                QWidget *parent = nullptr);
// Opens a window on the medium at a byte position.
VXDisplayBlockController *expert_display_media_blocks(const MediaPtr &media, int64_t start,
                                                      QWidget *parent = nullptr);
