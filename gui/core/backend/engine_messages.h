// The engine's error and anomalous-condition texts as they arrive from
// SKBackend, kept for the engine log window and the failure alerts.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

// The engine's error and anomalous-condition texts as they arrive, for the
// engine log window, and the latest error for the status bar and the
// failure alerts. Status lines go to the application's log only.
class SKEngineMessages : public QObject {
    Q_OBJECT
  public:
    static constexpr int kKeptLines = 2000;
    static SKEngineMessages *shared();

    void error(const QString &text);
    void anomalousConditions(const QString &text);
    void report(const QString &text, int level);

    // The lines for the log window, oldest first (at most kKeptLines).
    const QStringList &lines() const { return lines_; }
    QString text() const;
    const QString &latestError() const { return latest_; }
    void clearLatestError() { latest_.clear(); }
    void clear();

  signals:
    void errorReceived(const QString &text);
    void linesChanged();

  private:
    void add(const QString &line);
    QStringList lines_;
    QString latest_;
};
