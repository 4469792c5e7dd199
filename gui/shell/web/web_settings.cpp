/*
 * Reads the service addresses from the bundle as plain text and builds a usable URL from them on
 * request. Nothing is checked at load time: each address passes webAddress when it is asked for,
 * and a null QUrl tells the caller that the feature is off.
 */
#include "gui/shell/web/web_settings.h"

#include "VXCommon/foundation/vx_bundle.h"

#include <QUrlQuery>

namespace {

// The origin with its trailing slashes dropped, so that a path joins once.
QString joined(const QUrl &origin, const QString &path) {
    // The origin's own path is kept: one ending in "/a//" joined with "/b" ends in "/a/b".
    QString s = origin.toString(QUrl::RemoveQuery | QUrl::RemoveFragment);
    while (s.endsWith('/')) s.chop(1);
    return s + path;
}

// The service's access key: ten lower-case letters and digits.
bool wellFormedKey(const QString &key) {
    if (key.size() != 10) return false;
    for (QChar c : key)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
    return true;
}

// A page name inside the chat folder: no way out of it, no query.
bool plainPage(const QString &page) {
    // Two dots in a row are refused anywhere, so "a..b" fails as well as "../a"; "help/index.html"
    // passes.
    if (page.isEmpty() || page.contains("..") || page.startsWith('/')) return false;
    for (QChar c : page)
        if (!(c.isLetterOrNumber() || c == '.' || c == '_' || c == '-' || c == '/')) return false;
    return true;
}

}  // namespace

SKWebSettings SKWebSettings::fromBundle(const VXBundle &b) {
    SKWebSettings s;
    s.promoService = b.infoValue("VXPromoServiceURL");
    s.chatOrigin = b.infoValue("SKChatOrigin");
    s.chatAccessKey = b.infoValue("SKChatAccessKey");
    s.chatPage = b.infoValue("SKChatPage");
    s.surveySite = b.infoValue("SKSurveySite");
    s.referURL = b.infoValue("ReferURL");
    s.majorUpgradeURL = b.infoValue("MajorUpgradeURL");
    return s;
}

QUrl SKWebSettings::webAddress(const QString &text) {
    const QString t = text.trimmed();
    if (t.isEmpty()) return {};
    // Strict mode refuses malformed text where the tolerant default would try to repair it. QUrl
    // lower-cases the scheme, so "HTTPS" passes the comparison below.
    const QUrl u(t, QUrl::StrictMode);
    if (!u.isValid() || u.host().isEmpty()) return {};
    if (u.scheme() != "https" && u.scheme() != "http") return {};
    return u;
}

QUrl SKWebSettings::promoRequestBase() const {
    const QUrl o = webAddress(promoService);
    // The check has to come before the join: an empty origin would leave a bare path, which QUrl
    // counts as valid.
    return o.isValid() ? QUrl(joined(o, "/resources/promo/api.php")) : QUrl();
}

QUrl SKWebSettings::chatStatusUrl() const {
    const QUrl o = webAddress(chatOrigin);
    if (!o.isValid() || !wellFormedKey(chatAccessKey)) return {};
    QUrl u(joined(o, "/quorbit-chat/ajax/status.php"));
    QUrlQuery q;
    q.addQueryItem("akey", chatAccessKey);
    q.addQueryItem("deptid", "0");
    u.setQuery(q);
    return u;
}

QUrl SKWebSettings::chatPageUrl() const {
    const QUrl o = webAddress(chatOrigin);
    if (!o.isValid() || !plainPage(chatPage)) return {};
    return QUrl(joined(o, "/quorbit-chat/" + chatPage));
}

QUrl SKWebSettings::surveyPageUrl() const {
    const QUrl o = webAddress(surveySite);
    return o.isValid() ? QUrl(joined(o, "/skarvel-survey/")) : QUrl();
}

bool SKWebSettings::anyConfigured() const {
    // Chat counts only when both its status address and its page are usable.
    return promoRequestBase().isValid() || chatConfigured() || surveyPageUrl().isValid() ||
           referUrl().isValid() || majorUpgradeUrl().isValid();
}
