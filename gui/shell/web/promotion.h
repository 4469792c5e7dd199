// The maker's promotion: asks the promotion service whether there is a
// message for this application and, when the answer names one the user has
// not dismissed for good, hands it to the view to show (the page opens in
// the user's browser). Also the weekly schedule of those requests.
#pragma once

#include "gui/shell/web/web_settings.h"

#include <QDateTime>
#include <QMetaType>
#include <QObject>
#include <QSize>
#include <QTimer>
#include <QUrl>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

class SKUserDefaults;
class SKWebFetcher;

namespace VX {

struct promo_info {
    std::string title;
    std::string url;
    uint32_t width = 0;
    uint32_t height = 0;
    std::string key;
    std::string checkboxLabel;
    bool disableCheckbox = false;
};

// <base>?app=..&os=..&serial=..&version=.., every value percent-encoded (a
// serial holding "&" or "#" would otherwise change the request). app is the
// executable's file name, ASCII letters lower-cased and spaces removed.
std::string promo_request_url(const std::string &base, const std::string &executable,
                              const std::string &identifier, const std::string &version);
// True when the answer is a JSON object with every required member of its
// type; then out is filled. Malformed JSON is logged ("Promo json error").
bool promo_parse_response(const char *bytes, size_t length, promo_info &out);
// Replaces every occurrence of search from start on, going on after each
// replacement; true when at least one was replaced. search must not be empty.
bool replace_all(std::string &subject, const std::string &search, const std::string &replacement,
                 size_t start = 0);

}  // namespace VX

// What the promotion window shows.
struct SKPromoPresentation {
    QString title;
    QUrl url;
    QSize size;  // kept within the screen's available size
    QString checkboxLabel;
    bool checkboxEnabled = true;
};

Q_DECLARE_METATYPE(SKPromoPresentation)

class SKPromotion : public QObject {
    Q_OBJECT

  public:
    static constexpr qint64 kWeek = 604800;  // seconds

    SKPromotion(const SKWebSettings &settings, SKUserDefaults *store, SKWebFetcher *fetcher,
                QObject *parent = nullptr);

    bool configured() const { return base_.isValid(); }

    // Asks the service now; nothing when not configured, when the user
    // turned promotions off ("VXPromoIgnoreAll") or while a window is open.
    void fetchAndShowWithSerial(const QString &serial);
    // Shows the promotion an answer describes.
    void processResponseData(const QByteArray &answer);
    // The view's window closes; with the box on the promotion never shows again.
    void windowWillClose(bool checkboxOn);
    bool windowOpen() const { return open_; }

    // The weekly schedule: a fetch now when the last good answer is a week
    // old or more (or there is none), and the next one a week and a second
    // after that answer. Called again with the same serial it does nothing.
    void scheduledFetchAndShowWithSerial(const QString &serial);
    bool scheduled() const { return timer_.isActive(); }
    qint64 scheduledInMs() const { return timer_.isActive() ? timer_.remainingTime() : -1; }
    // Milliseconds until the next scheduled fetch; 0: fetch now.
    static qint64 nextFetchDelayMs(const QDateTime &lastCheck, const QDateTime &now);

    // Tests: the clock, the executable's path and the screen's available size.
    void setClock(std::function<QDateTime()> now) { now_ = std::move(now); }
    void setExecutablePath(const QString &path) { executable_ = path; }
    void setAvailableSize(std::function<QSize()> size) { available_ = std::move(size); }

  signals:
    void showPromotion(const SKPromoPresentation &promotion);

  private:
    void doScheduledFetch(const QString &serial);

    QUrl base_;
    SKUserDefaults *store_;
    SKWebFetcher *fetcher_;
    bool open_ = false;
    QString openKey_;
    QString scheduleSerial_;
    bool scheduleRunning_ = false;
    QTimer timer_;
    QString executable_;
    std::function<QDateTime()> now_;
    std::function<QSize()> available_;
};
