/*
 * Downloads the upgrade notice, parses it and offers it to the view by a signal; the view reports
 * the user's choice back through answer. A ticked box stores an entry under the notice's own
 * checkboxKey, and downloadDidFinish looks for that entry before it shows the notice again.
 * Without a store the notice is offered after each good download.
 */
#include "gui/shell/web/upgrade_notice.h"

#include "engine/foundation/settings/plist_read.h"

#include "gui/core/store/sk_user_defaults.h"
#include "gui/core/base/app_delegate.h"
#include "gui/shell/web/web_fetcher.h"

#include <plist/plist.h>

#include <memory>

namespace {

// A notice is a few short strings.
constexpr size_t kMaxNotice = 256 * 1024;

// The node and its text still belong to the dictionary, so nothing is freed here; the returned
// QString is a copy that outlives the property list.
QString stringEntry(plist_t dict, const char *key) {
    plist_t node = plist_dict_get_item(dict, key);
    if (!node || plist_get_node_type(node) != PLIST_STRING) return {};
    uint64_t length = 0;
    const char *s = plist_get_string_ptr(node, &length);
    if (!s) return {};
    return QString::fromUtf8(s, qsizetype(length));
}

}  // namespace

bool SKUpgradeNotice::complete() const {
    return !title.isEmpty() && !message.isEmpty() && !checkboxLabel.isEmpty() &&
           !checkboxKey.isEmpty() && !learnMoreURL.isEmpty();
}

// *out is written only on success. True does not mean that the notice can be shown: empty entries
// are left for complete() to find.
bool sk_parse_upgrade_notice(const char *bytes, size_t length, SKUpgradeNotice *out) {
    if (!bytes || length == 0 || length > kMaxNotice) return false;
    plist_t root = nullptr;
    if (plist_read_checked(bytes, length, &root) != 0 || !root) return false;
    // Frees the whole tree on each return below, including the one for a top that is no
    // dictionary.
    std::unique_ptr<void, void (*)(plist_t)> owner(root, plist_free);
    if (plist_get_node_type(root) != PLIST_DICT) return false;
    SKUpgradeNotice n;
    n.title = stringEntry(root, "Title");
    n.message = stringEntry(root, "Message");
    n.checkboxLabel = stringEntry(root, "CheckboxLabel");
    n.checkboxKey = stringEntry(root, "CheckboxKey");
    n.learnMoreURL = stringEntry(root, "LearnMoreURL");
    *out = n;
    return true;
}

SKMajorUpgradeCheck::SKMajorUpgradeCheck(const SKWebSettings &settings, SKUserDefaults *store,
                                         SKWebFetcher *fetcher, QObject *parent)
    : QObject(parent),
      url_(settings.majorUpgradeUrl()),
      store_(store),
      fetcher_(fetcher ? fetcher : SKWebFetcher::shared()) {}

void SKMajorUpgradeCheck::startMajorUpgradeDownloadCheck() {
    if (!configured() || downloading_) return;
    downloading_ = true;
    fetcher_->get(url_, 5, this, [this](const SKWebReply &reply) {
        // Cleared before the status is looked at, so that a failed download does not block a later
        // start.
        downloading_ = false;
        if (!reply.ok()) return;  // a failed download: nothing to show or keep
        downloadDidFinish(reply.body);
    });
}

void SKMajorUpgradeCheck::downloadDidFinish(const QByteArray &data) {
    SKUpgradeNotice n;
    if (!sk_parse_upgrade_notice(data.constData(), size_t(data.size()), &n)) return;
    // A notice whose box could not be shown is dropped, since the user would have no way to
    // silence it.
    if (!n.complete() || !canSuppress_) return;
    if (store_ && !store_->objectForKey(n.checkboxKey).isNull()) return;
    emit showNotice(n);
}

void SKMajorUpgradeCheck::answer(const SKUpgradeNotice &notice, bool learnMore,
                                 bool suppressionTicked) {
    if (suppressionTicked && store_ && !notice.checkboxKey.isEmpty())
        store_->setBool(true, notice.checkboxKey);
    if (learnMore) {
        // complete() asks only for a non-empty address, so its form is checked here; with an
        // unusable one the notice still shows but this choice opens nothing.
        const QUrl page = SKWebSettings::webAddress(notice.learnMoreURL);
        if (page.isValid() && SKAppDelegate::shared())
            SKAppDelegate::shared()->openURLOrShow(page.toString(QUrl::FullyEncoded));
    }
}
