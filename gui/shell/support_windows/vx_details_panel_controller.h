// The details panel: the engine's counters, refreshed once a second while
// the panel is shown (also while its table is scrolled); closing it stops
// the refreshing.
#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <memory>

class VXDetailsModel;
namespace Ui {
class VXDetailsPanel;
}

class VXDetailsPanelController : public QObject {
    Q_OBJECT

  public:
    // The panel's frame is kept in the settings store under this name.
    static constexpr const char *kAutosaveName = "Starts";

    explicit VXDetailsPanelController(QObject *parent = nullptr);
    ~VXDetailsPanelController() override;

    QWidget *window() const { return window_; }
    VXDetailsModel *model() const { return model_; }
    Ui::VXDetailsPanel *ui() const { return ui_.get(); }
    // The refresh timer, present while the panel is shown.
    QTimer *updateTimer() const { return updateTimer_.get(); }

  public slots:
    // A new 1-second timer, the panel shown, and a refresh at once.
    void showWindow();
    void timer_fired();

  private:
    bool eventFilter(QObject *watched, QEvent *event) override;

    std::unique_ptr<Ui::VXDetailsPanel> ui_;
    QPointer<QWidget> window_;
    VXDetailsModel *model_;
    std::unique_ptr<QTimer> updateTimer_;
    bool frameRestored_ = false;
};
