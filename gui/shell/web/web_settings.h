// The addresses of the maker's web services. Each is a setting of the build
// (a key of the bundle's information list), empty by default: an empty or
// unusable address means no request, no timer and no menu item or button.
#pragma once

#include <QString>
#include <QUrl>

class VXBundle;

struct SKWebSettings {
    QString promoService;     // "VXPromoServiceURL": the promotion service's origin
    QString chatOrigin;       // "SKChatOrigin"
    QString chatAccessKey;    // "SKChatAccessKey": never logged
    QString chatPage;         // "SKChatPage": a page of the service's chat folder
    QString surveySite;       // "SKSurveySite"
    QString referURL;         // "ReferURL"
    QString majorUpgradeURL;  // "MajorUpgradeURL"

    static SKWebSettings fromBundle(const VXBundle &bundle);

    // An absolute http or https address with a host; anything else is
    // treated as no address at all.
    static QUrl webAddress(const QString &text);

    // Null where the setting is not usable.
    QUrl promoRequestBase() const;  // <service>/resources/promo/api.php
    QUrl chatStatusUrl() const;     // needs the origin and a well-formed key
    QUrl chatPageUrl() const;
    QUrl surveyPageUrl() const;     // <site>/skarvel-survey/
    QUrl referUrl() const { return webAddress(referURL); }
    QUrl majorUpgradeUrl() const { return webAddress(majorUpgradeURL); }

    bool chatConfigured() const { return chatStatusUrl().isValid() && chatPageUrl().isValid(); }
    // True when a menu item or a launch step has anything to do.
    bool anyConfigured() const;
};
