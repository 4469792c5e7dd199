// The dialog that binds a scan to an attached medium: the media the
// backend offers, the explanation of the selected one, optionally all.
#pragma once

#include "VXCommon/controls/hud_alert/vx_hud_alert.h"
#include "VXCommon/controls/hud_alert/vx_hud_alert_views.h"
#include "gui/results/scanfiles/media_choices.h"
#include "gui/results/scanfiles/scan_file_backend.h"

#include <QAbstractTableModel>
#include <QPointer>

#include <memory>

namespace Ui {
class ChooseMediaView;
}

// One column, "name", over the offered media.
class MediaChoicesModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    explicit MediaChoicesModel(const MediaChoiceList *list, QObject *parent = nullptr)
        : QAbstractTableModel(parent), list_(list) {}
    void reload();
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation o, int role = Qt::DisplayRole) const override;

  private:
    const MediaChoiceList *list_;
};

class SKChooseMediaController : public VXHUDAlertController {
    Q_OBJECT
  public:
    explicit SKChooseMediaController(ScanFileBackend *backend = nullptr, QObject *parent = nullptr);
    ~SKChooseMediaController() override;

    void set_scan_keyref(int64_t keyref) { krscan_ = keyref; }
    // The button that closed it (0 OK, 1 Cancel); the preview is asked to
    // refresh once afterwards.
    qint64 runModalForWindow(QWidget *parent);
    // The chosen medium, valid until the next rebuild.
    const MediaChoiceEntry *choice() const { return list_.choice(); }
    // Sends the choice to the backend; false when there is none.
    bool sendChoice();
    void update_media_choices();

    QWidget *chooseMediaView() const { return view_; }
    Ui::ChooseMediaView *ui() const { return ui_.get(); }
    const MediaChoiceList &list() const { return list_; }

  signals:
    void SKRefreshPreviewNotification();

  private:
    void selectionChanged();

    std::unique_ptr<Ui::ChooseMediaView> ui_;
    QPointer<QWidget> view_;  // the sheet hands it back when it closes
    ScanFileBackend *backend_;
    MediaChoiceList list_;
    MediaChoicesModel model_{&list_};
    int64_t krscan_ = 0;
};
