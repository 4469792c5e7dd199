// The one list in which the user picks a drive, volume, RAID set or image
// file: the scan source, the clone target or the bootable drive's target.
// It draws the media its delegate hands in, as an outline of drives and
// their volumes, and leaves every choice (content, which rows may be chosen,
// double click, context menu) to the delegate. Below the list a replaceable
// bottom panel slides in and out.
#pragma once

#include "VXCommon/controls/layout/vx_layout_manager.h"
#include "gui/drives/media/media.h"
#include "gui/core/base/widgets/base_view_controller.h"

#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

class DriveListModel;
class DriveOutlineView;
class QMenu;
class SKDrivesDetailViewController;
namespace Ui {
class DrivesDetailView;
}

// The delegate's side; the optional questions answer nothing by default,
// which counts as not answering them. Not owned.
class SKDrivesDetailDelegate {
  public:
    virtual ~SKDrivesDetailDelegate();
    // Answered by calling setMedia().
    virtual void drivesDetailControllerMediaNeedsUpdating(SKDrivesDetailViewController *c) = 0;
    virtual void drivesDetailControllerMediaSelectionDidChange(SKDrivesDetailViewController *c) = 0;
    virtual std::optional<bool> drivesDetailControllerShouldSelectMedia(
        SKDrivesDetailViewController *, const Media &) {
        return std::nullopt;
    }
    virtual std::optional<QString> drivesDetailControllerAlternativeSubtitleForMedia(
        SKDrivesDetailViewController *, const Media &) {
        return std::nullopt;
    }
    virtual void drivesDetailControllerDidDoubleClickMedia(SKDrivesDetailViewController *) {}
    // nullptr: no menu. The menu stays the delegate's.
    virtual QMenu *drivesDetailControllerMenuForMedia(SKDrivesDetailViewController *,
                                                      const MediaPtr &) {
        return nullptr;
    }
};

class SKDrivesDetailViewController : public SKBaseViewController {
    Q_OBJECT
  public:
    explicit SKDrivesDetailViewController(QObject *parent = nullptr);
    ~SKDrivesDetailViewController() override;

    void setDelegate(SKDrivesDetailDelegate *delegate) { delegate_ = delegate; }
    SKDrivesDetailDelegate *delegate() const { return delegate_; }
    // Whether a medium is still there (the live disk layer answers); a
    // medium reported gone is drawn and refused like a row the delegate
    // refuses. Without one every medium is present.
    void setPresenceTest(std::function<bool(const Media &)> present);

    void setupLayoutManager();
    VXLayoutManager *layoutManager() const { return layout_manager_; }

    void setMedia(const MediaArray &drives);
    const MediaArray &media() const;
    // The selected rows' media in row order; nothing when none is selected.
    std::optional<MediaArray> selectedMedia() const;
    void selectMedia(const MediaPtr &medium);
    void refreshMedia();
    void expandItem(const MediaPtr &medium);
    void expandAllItems();

    void setBottomView(QWidget *panel);
    void resetBottomView();
    QWidget *botView() const { return bot_view_; }
    VXBackgroundView *sourceBottomView() const { return source_bottom_view_; }

    void setAllowsMultipleSelection(bool allows);
    void setUsesLargeIcons(bool large);
    bool usesLargeIcons() const;
    void setFocus();

    // The context menu at a point of the outline's viewport (nullptr: none);
    // a menu selects its row first.
    QMenu *menuForEvent(const QPoint &viewportPos);

    DriveOutlineView *mediaOutlineView() const;
    DriveListModel *model() const { return model_; }

  private:
    void doubleClickAction();
    void outlineViewSelectionDidChange();
    bool delegateShouldSelectItem(const Media &m);
    void installHooks();
    void layoutBottom(QWidget *south, int direction);

    std::unique_ptr<Ui::DrivesDetailView> ui_;
    DriveListModel *model_;
    SKDrivesDetailDelegate *delegate_ = nullptr;
    std::function<bool(const Media &)> present_;
    QPointer<VXLayoutManager> layout_manager_;
    QPointer<QWidget> bot_view_;
    QPointer<VXBackgroundView> source_bottom_view_;
    class NameCell;
    class ColumnCell;
    NameCell *name_cell_;
    ColumnCell *column_cell_;
};
