/*
 * Builds the promotion request, reads the JSON answer and passes an accepted promotion to the view
 * through a signal. Direct and scheduled requests both go through fetchAndShowWithSerial, whose
 * reply handler feeds processResponseData. open_ and openKey_ carry the shown promotion over to
 * windowWillClose, which the view has to call before another request can go out. The store holds
 * the time of the last answer, from which the schedule is worked out, and an entry for a promotion
 * dismissed for good.
 */
#include "gui/shell/web/promotion.h"

#include "VXCommon/foundation/vx_bundle.h"
#include "VXCommon/foundation/vx_cfuncs.h"
#include "VXCommon/foundation/vx_process.h"
#include "engine/media/rawdisk/vx_log.h"
#include "gui/core/store/sk_user_defaults.h"
#include "gui/shell/web/web_fetcher.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>

#include <cmath>

namespace {

// An answer is a few hundred bytes; a larger one is no promotion.
constexpr qsizetype kMaxAnswer = 64 * 1024;

std::string percentEncoded(const std::string &value) {
    return QUrl::toPercentEncoding(QString::fromStdString(value)).toStdString();
}

// The limits are tested before the cast because converting a double outside the uint32_t range is
// undefined. 640.9 gives 640, -5 gives 0 and 5e9 gives 4294967295.
uint32_t truncatedSize(double v) {
    if (!(v > 0)) return 0;  // negative and NaN
    if (v >= 4294967295.0) return 4294967295u;
    return uint32_t(std::trunc(v));
}

}  // namespace

namespace VX {

std::string promo_request_url(const std::string &base, const std::string &executable,
                              const std::string &identifier, const std::string &version) {
    // A path ending in "/Disk Tool" gives "disktool"; one without a slash is used whole.
    const size_t slash = executable.rfind('/');
    std::string app;
    for (char c : slash == std::string::npos ? executable : executable.substr(slash + 1)) {
        if (c == ' ') continue;
        app += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    }
    return base + "?app=" + percentEncoded(app) + "&os=" + percentEncoded("linux") +
           "&serial=" + percentEncoded(identifier) + "&version=" + percentEncoded(version);
}

// out is assigned only at the end, so a refused answer leaves the caller's value as it was.
// checkboxLabel and disableCheckbox are optional: one of the wrong type counts as absent and does
// not fail the answer.
bool promo_parse_response(const char *bytes, size_t length, promo_info &out) {
    if (!bytes || length > size_t(kMaxAnswer)) return false;
    QJsonParseError err;
    const QJsonDocument doc =
        QJsonDocument::fromJson(QByteArray(bytes, qsizetype(length)), &err);
    if (err.error != QJsonParseError::NoError) {
        VX::log(2, "Promo json error: %s", err.errorString().toUtf8().constData());
        return false;
    }
    if (!doc.isObject()) return false;
    const QJsonObject o = doc.object();
    const QJsonValue title = o.value("title"), url = o.value("url"), width = o.value("width"),
                     height = o.value("height"), key = o.value("key");
    if (!title.isString() || !url.isString() || !key.isString() || !width.isDouble() ||
        !height.isDouble())
        return false;
    promo_info r;
    r.title = title.toString().toStdString();
    r.url = url.toString().toStdString();
    r.width = truncatedSize(width.toDouble());
    r.height = truncatedSize(height.toDouble());
    r.key = key.toString().toStdString();
    const QJsonValue label = o.value("checkboxLabel");
    if (label.isString()) r.checkboxLabel = label.toString().toStdString();
    const QJsonValue disable = o.value("disableCheckbox");
    r.disableCheckbox = disable.isBool() && disable.toBool();
    out = std::move(r);
    return true;
}

bool replace_all(std::string &subject, const std::string &search, const std::string &replacement,
                 size_t start) {
    // An empty search matches at every position, and with an empty replacement the loop would not
    // advance.
    if (search.empty()) return false;
    bool replaced = false;
    size_t at = start;
    while (at <= subject.size() && (at = subject.find(search, at)) != std::string::npos) {
        subject.replace(at, search.size(), replacement);
        // Stepping over the inserted text keeps it from being searched again: replacing "a" by
        // "aa" in "aba" gives "aabaa" and ends.
        at += replacement.size();
        replaced = true;
    }
    return replaced;
}

}  // namespace VX

SKPromotion::SKPromotion(const SKWebSettings &settings, SKUserDefaults *store,
                         SKWebFetcher *fetcher, QObject *parent)
    : QObject(parent),
      base_(settings.promoRequestBase()),
      store_(store),
      fetcher_(fetcher ? fetcher : SKWebFetcher::shared()),
      executable_(QString::fromStdString(VX::executable_path())),
      now_([] { return QDateTime::currentDateTimeUtc(); }) {
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, [this] { doScheduledFetch(scheduleSerial_); });
}

void SKPromotion::fetchAndShowWithSerial(const QString &serial) {
    if (!configured() || open_) return;
    if (store_ && store_->boolForKey("VXPromoIgnoreAll")) return;
    const std::string url = VX::promo_request_url(
        base_.toString(QUrl::FullyEncoded).toStdString(), executable_.toStdString(),
        serial.toStdString(), VXBundle::mainBundle().marketingVersionString().toStdString());
    fetcher_->get(QUrl::fromEncoded(QByteArray::fromStdString(url)), 60, this,
                  [this](const SKWebReply &reply) {
                      if (!reply.ok() || reply.body.isEmpty()) return;
                      // The time is kept before the body is parsed, so an answer without a usable
                      // promotion also counts as the week's check. A failed or empty reply leaves
                      // the old time.
                      if (store_) store_->setObject(now_(), "VXPromoLastCheck");
                      processResponseData(reply.body);
                  });
}

void SKPromotion::processResponseData(const QByteArray &answer) {
    VX::promo_info info;
    if (!VX::promo_parse_response(answer.constData(), size_t(answer.size()), info)) return;
    const QString key = "VXPromo_" + QString::fromStdString(info.key);
    // Only the presence of an entry counts, not its value.
    if (store_ && !store_->objectForKey(key).isNull()) return;
    // The page opens in the browser: only web addresses.
    const QUrl page = SKWebSettings::webAddress(QString::fromStdString(info.url));
    if (!page.isValid()) return;
    SKPromoPresentation p;
    p.title = QString::fromStdString(info.title);
    p.url = page;
    // The cap of 1048576 keeps the conversion to int in range, since the parser lets through up to
    // 4294967295. The screen's room then narrows it further when it is known.
    QSize size(int(std::min<uint32_t>(info.width, 1u << 20)),
               int(std::min<uint32_t>(info.height, 1u << 20)));
    const QSize room = available_ ? available_() : QSize();
    if (room.isValid()) size = size.boundedTo(room);
    p.size = size;
    p.checkboxLabel = info.checkboxLabel.empty() ? VXLocalizedString("Do not show this again")
                                                 : QString::fromStdString(info.checkboxLabel);
    p.checkboxEnabled = !info.disableCheckbox;
    // Set before the signal, so that a view which closes its window inside the slot finds the
    // state windowWillClose needs.
    open_ = true;
    openKey_ = key;
    emit showPromotion(p);
}

void SKPromotion::windowWillClose(bool checkboxOn) {
    if (!open_) return;
    if (checkboxOn && store_) store_->setBool(true, openKey_);
    open_ = false;
    openKey_.clear();
}

// At an age of exactly 604800 s the fetch is due. At 604799 s the wait is 604801 - 604799 = 2 s,
// so 2000 is returned. The extra second makes the age reach the full week by the time the timer
// fires.
qint64 SKPromotion::nextFetchDelayMs(const QDateTime &lastCheck, const QDateTime &now) {
    if (!lastCheck.isValid()) return 0;
    const qint64 age = lastCheck.secsTo(now);
    if (age >= kWeek) return 0;
    // A last check in the future (a clock set back) waits at most a week.
    const qint64 wait = std::min(kWeek + 1, kWeek + 1 - age);
    return wait * 1000;
}

void SKPromotion::scheduledFetchAndShowWithSerial(const QString &serial) {
    if (!configured()) return;
    if (scheduleRunning_ && serial == scheduleSerial_) return;
    timer_.stop();
    scheduleSerial_ = serial;
    scheduleRunning_ = true;
    doScheduledFetch(serial);
}

void SKPromotion::doScheduledFetch(const QString &serial) {
    const QVariant last = store_ ? store_->objectForKey("VXPromoLastCheck") : QVariant();
    const QDateTime lastCheck = last.toDateTime();
    const qint64 delay = nextFetchDelayMs(lastCheck, now_());
    if (delay == 0) {
        fetchAndShowWithSerial(serial);
        // The reply is not in yet, so the timer runs from now. If the answer is stored 30 s later,
        // the timer finds an age of 604771 s, waits 30 s more and then fetches.
        timer_.start(std::chrono::milliseconds((kWeek + 1) * 1000));
    } else {
        timer_.start(std::chrono::milliseconds(delay));
    }
}
