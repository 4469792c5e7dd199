// The RAID set builder: the user arranges two to eight drives or volumes
// into a synthesized RAID set (the members' order, the type and the stripe
// size). The main window builds the set in the backend and applies or
// deletes it; this panel shows and rearranges it.
#pragma once

#include "gui/drives/sources/raid_members_model.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

class RAIDConfig;
namespace Ui {
class AddRAID;
}

class RAIDConfigDelegate {
  public:
    virtual ~RAIDConfigDelegate();
    virtual void raidConfigDidAnalyze(RAIDConfig *c) = 0;
    virtual void raidConfigDidAdd(RAIDConfig *c) = 0;
    virtual void raidConfigDidCancel(RAIDConfig *c) = 0;
};

class RAIDConfig : public QObject {
    Q_OBJECT
  public:
    explicit RAIDConfig(QObject *parent = nullptr);
    ~RAIDConfig() override;

    QWidget *view() const { return view_; }
    void setTitle(const QString &title, const QColor &color);
    void setDelegate(RAIDConfigDelegate *delegate) { delegate_ = delegate; }
    void setCanAnalyze(bool can);
    void analyze();
    // info: the backend's record, copied whole (172 bytes); nullptr zeroes it.
    void setDevices(const MediaArray &devices, const RaidSetInfo *info, const QString &name);
    void get_info(RaidSetInfo *out) const;
    const MediaArray &devices() const { return model_->arrangement().devices(); }
    const QString &name() const { return model_->arrangement().name(); }
    int32_t block_size() const { return model_->arrangement().info().block_size; }
    int32_t type() const { return model_->arrangement().info().type; }
    MediaPtr device_with_index(int index) const {
        return model_->arrangement().deviceWithIndex(index);
    }

    void raidTypeAction();
    void stripe_size_action();
    void done_button_action();
    void cancel();
    void resetUI();

    int32_t lastSizeTag() const { return last_size_tag_; }
    RaidMembersModel *model() const { return model_; }
    Ui::AddRAID *ui() const { return ui_.get(); }

    // The custom size question and the refusal alert (tests answer them).
    std::function<std::optional<QString>()> askCustomSize;
    std::function<void(const QString &)> showAlert;

  private:
    void selectTag(class QComboBox *box, int32_t tag);
    std::unique_ptr<Ui::AddRAID> ui_;
    QPointer<QWidget> view_;
    RaidMembersModel *model_;
    RAIDConfigDelegate *delegate_ = nullptr;
    int32_t last_size_tag_ = 0;
};
