// The maker's major-upgrade notice: a property list fetched (into memory)
// from "MajorUpgradeURL" shortly after start-up. With its five entries set
// and its "CheckboxKey" not yet in the settings it is offered to the view as
// an alert with a suppression box; "Learn More" opens its page outside.
#pragma once

#include "gui/shell/web/web_settings.h"

#include <QByteArray>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QUrl>

#include <cstddef>

class SKUserDefaults;
class SKWebFetcher;

struct SKUpgradeNotice {
    QString title;
    QString message;
    QString checkboxLabel;
    QString checkboxKey;
    QString learnMoreURL;
    bool complete() const;
};

Q_DECLARE_METATYPE(SKUpgradeNotice)

// The notice's dictionary: true when the bytes are a property list (XML or
// binary) whose top is a dictionary; entries that are missing or no string
// stay empty.
bool sk_parse_upgrade_notice(const char *bytes, size_t length, SKUpgradeNotice *out);

class SKMajorUpgradeCheck : public QObject {
    Q_OBJECT

  public:
    SKMajorUpgradeCheck(const SKWebSettings &settings, SKUserDefaults *store,
                        SKWebFetcher *fetcher, QObject *parent = nullptr);

    bool configured() const { return url_.isValid(); }
    // Starts the download; nothing when not configured or one is running.
    void startMajorUpgradeDownloadCheck();
    bool downloading() const { return downloading_; }
    // Whether alerts can show a suppression box (they can here).
    void setCanShowSuppressionButton(bool can) { canSuppress_ = can; }

    // What the view's alert answered.
    void answer(const SKUpgradeNotice &notice, bool learnMore, bool suppressionTicked);

  signals:
    void showNotice(const SKUpgradeNotice &notice);

  private:
    void downloadDidFinish(const QByteArray &data);

    QUrl url_;
    SKUserDefaults *store_;
    SKWebFetcher *fetcher_;
    bool downloading_ = false;
    bool canSuppress_ = true;
};
