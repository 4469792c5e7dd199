// The scan range panel: an expert narrows the part of a drive or volume
// that scans and clones read, as a start and an end (or a length) in blocks
// or bytes, hexadecimal or decimal. It changes only the backend's view of
// the medium, never the medium.
#pragma once

#include "gui/drives/media/media.h"
#include "gui/drives/sources/media_limits_state.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

class MediaParamsLink;
class QLineEdit;
class QValidator;
class MediaLimits;
namespace Ui {
class MediaSize;
}

class MediaLimitsDelegate {
  public:
    virtual ~MediaLimitsDelegate();
    virtual void mediaLimitsDidSet(MediaLimits *) {}
    virtual void mediaLimitsDidCancel(MediaLimits *) {}
};

class MediaLimits : public QObject {
    Q_OBJECT
  public:
    static constexpr const char *kDisplayFormatKey = "MediaParamsDisplayFormat";

    // link: not owned; nullptr goes through the shared Backend proxy.
    explicit MediaLimits(MediaParamsLink *link = nullptr, QObject *parent = nullptr);
    ~MediaLimits() override;

    QWidget *view() const { return view_; }
    void setTitle(const QString &title, const QColor &color);
    void setDelegate(MediaLimitsDelegate *delegate) { delegate_ = delegate; }
    void setMedia(const MediaPtr &medium);
    MediaPtr media() const { return media_.lock(); }
    const MediaLimitsState &state() const { return state_; }

    bool displayingHex() const;
    void updateFormatters();
    void update_fields();
    // The text under the values: why Done refused, or nothing.
    QString message() const;

    // The actions of the panel's controls.
    void takeField(MediaLimitsState::Field field);
    void end_length_action();
    void hex_dec_action();
    void original_start_action();
    void original_end_action();
    void revert_action();
    void done_action();
    void cancel_action();

    QLineEdit *field(MediaLimitsState::Field field) const;
    Ui::MediaSize *ui() const { return ui_.get(); }

    // Tests: changes the record between the panel's check and the backend.
    void setRecordHookForTesting(std::function<void(MediaParamsInfo &)> hook) {
        record_hook_ = std::move(hook);
    }

  private:
    void showMessage(const QString &text);
    std::unique_ptr<Ui::MediaSize> ui_;
    QPointer<QWidget> view_;
    std::unique_ptr<MediaParamsLink> own_link_;
    MediaParamsLink *link_;
    MediaLimitsDelegate *delegate_ = nullptr;
    std::weak_ptr<Media> media_;
    MediaLimitsState state_;
    std::unique_ptr<QValidator> dec_formatter_, hex_formatter_;
    bool edited_[4] = {};
    int shown_mode_ = 1;
    std::function<void(MediaParamsInfo &)> record_hook_;
};
