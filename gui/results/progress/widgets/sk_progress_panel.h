// The panel that follows whatever long command the backend runs: title,
// the filled summary with the time remaining, two bars, the percentage and
// a detail area, polled from the status block 15 times a second; and the
// stop dialog, whose choices become the block's request flags. The
// non-visual part is SKProgressRun; this mirrors it into the widgets.
#pragma once

#include "gui/results/progress/progress_run.h"

#include <QPointer>
#include <QProgressBar>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

class QAbstractButton;
class QKeyEvent;
class QLabel;
class Ui_StatusProgress;

class Progress : public QObject {
    Q_OBJECT
  public:
    static constexpr const char *kShowDetailKey = "SKProgressShowDetailView";

    // The one panel, made on first use.
    static Progress *sharedProgress();
    // clock and attach: as SKProgressRun's (tests).
    explicit Progress(std::function<double()> clock = {}, std::function<bool()> attach = {},
                      QObject *parent = nullptr);
    ~Progress() override;

    QWidget *view() const { return view_; }

    void start(const QString &title, int options);
    void start(const QString &title) { start(title, 4); }
    void animateProgressWithTitle(const QString &title);
    void end();

    bool did_abort() const { return run_.did_abort(); }
    bool did_early_end() const { return run_.did_early_end(); }
    bool did_suspend() const { return run_.did_suspend(); }
    QString cancelButtonToolTip() const { return run_.cancelButtonToolTip(); }
    // The sender's tag (its "tag" property) 1 stops without the dialog.
    void stop_action(QObject *sender);
    // The dialog's result (-1 when it could not be shown).
    int runStopDialog();

    void setTitle(const QString &title);
    QString title() const;
    // Ignored while a suspend is under way.
    void setStatus(const QString &status);
    QString status() const;
    void setIndeterminate(bool on);
    void startAnimation();
    void stopAnimation();
    void setProgress(double percent);

    bool showingDetailView() const;
    void showDetailView(bool show);
    void toggleDetails();
    // Shift-Z toggles the details while the panel is in a window.
    bool windowPerformKeyEquivalent(QWidget *window, QKeyEvent *event);

    void setAltProgress(QProgressBar *bar, QLabel *statusField);
    void clearAltProgressAndStatusField();
    QProgressBar *currentProgressBar() const;
    QLabel *currentStatusField() const;

    // One poll (the timer's tick).
    void update_progress();
    void updateHUDWithProgress(const SKHudUpdate &update);

    bool timerRunning() const { return timer_.isActive(); }
    int timerInterval() const { return timer_.interval(); }
    SKProgressRun &run() { return run_; }
    QLabel *percentageField() const;
    QLabel *detailField1() const;
    QLabel *detailField2() const;
    QProgressBar *progressBar() const;
    QProgressBar *detailProgressBar() const;
    QAbstractButton *showDetailsButton() const;

  private:
    void apply();
    static void applyBar(QProgressBar *bar, const SKBarState &state);

    SKProgressRun run_;
    std::unique_ptr<Ui_StatusProgress> ui_;
    QPointer<QWidget> view_;
    QTimer timer_;
    QPointer<QProgressBar> altBar_;
    QPointer<QLabel> altStatus_;
};
