// The "Drive Failure Warning" window: the drives the backend found slow to
// read, how many slow places each has, and the places of one drive. The
// main window controller makes it on the first report and hands it every
// report; it opens itself with a beep when it is not already shown.
#pragma once

#include "gui/results/progress/sk_slow_media.h"
#include "gui/results/progress/widgets/sk_slow_media_models.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class URLTextField;
class QPushButton;
class QStackedWidget;
class QTableView;
class Ui_SlowMedia;

class SKSlowMediaController : public QObject {
    Q_OBJECT
  public:
    // The recovery service's web address: a setting, empty by default; its
    // phrase then stays plain text.
    static constexpr const char *kRecoveryServiceKey = "SKRecoveryServiceURL";
    static constexpr const char *kHelpLink = "sk3_slow_media:";

    explicit SKSlowMediaController(QObject *parent = nullptr);
    ~SKSlowMediaController() override;

    void processMediaPath(const char *path, int64_t offset, uint32_t duration);
    void showWindow();
    void details();
    void back();
    void ignore();
    void urlTextDidClickLink(const QString &link);

    // The beep (QApplication::beep by default; tests count it).
    void setBeep(std::function<void()> beep) { beep_ = std::move(beep); }

    QWidget *window() const { return window_; }
    SKSlowMediaList &slows() { return slows_; }
    QStackedWidget *tabView() const;
    QTableView *tableView() const;
    QTableView *detailsTableView() const;
    QPushButton *ignoreButton() const;
    QPushButton *detailsButton() const;
    URLTextField *textField() const { return text_; }

  private:
    void reload();
    void selectionChanged();

    SKSlowMediaList slows_;
    std::unique_ptr<Ui_SlowMedia> ui_;
    QPointer<QWidget> window_;
    URLTextField *text_ = nullptr;
    SKSlowDrivesModel drives_;
    SKSlowPlacesModel places_;
    std::function<void()> beep_;
};
