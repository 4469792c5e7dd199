// Opens a web address in the user's browser through the desktop's opener
// ("xdg-open", looked up on PATH at each request). Where there is none, it
// cannot be started or it answers that it failed (the recovery system has no
// browser), the address goes to the fallback instead: the help viewer.
// Only http and https addresses leave the application.
#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>

class SKURLOpener : public QObject {
    Q_OBJECT

  public:
    explicit SKURLOpener(QObject *parent = nullptr);

    void setFallback(std::function<void(const QUrl &)> fallback) { fallback_ = std::move(fallback); }
    // The opener's name or path; "xdg-open" unless a test says otherwise.
    void setProgram(const QString &program) { program_ = program; }

    // False when the address is no web address (nothing is opened).
    bool open(const QUrl &url);
    // Openers started and not yet ended.
    int running() const { return running_; }

  private:
    void fallBack(const QUrl &url);

    QString program_ = QStringLiteral("xdg-open");
    std::function<void(const QUrl &)> fallback_;
    int running_ = 0;
};
