/*
 * Stores the quick search texts as one list in the user defaults. Adding goes through the reader,
 * so damaged, empty and repeated entries are gone from the store after the next write.
 */
#include "gui/results/find/recent_searches.h"

#include "gui/core/store/sk_user_defaults.h"

#include <QVariantList>

namespace find {

QStringList recentSearches() {
    QStringList out;
    // A damaged settings file may hold anything here: texts only count.
    for (const QVariant &v : SKUserDefaults::standardUserDefaults()->objectForKey(kRecentSearchesKey).toList())
        if (v.typeId() == QMetaType::QString && !v.toString().isEmpty() && !out.contains(v.toString()))
            out.append(v.toString());
    while (out.size() > kMaxRecentSearches) out.removeLast();
    return out;
}

void addRecentSearch(const QString &text) {
    if (text.isEmpty()) return;
    QStringList list = recentSearches();
    // Taking the text out first moves it instead of doubling it: adding b to a, b, c gives b, a,
    // c.
    list.removeAll(text);
    list.prepend(text);
    while (list.size() > kMaxRecentSearches) list.removeLast();
    SKUserDefaults::standardUserDefaults()->setObject(QVariant(list), kRecentSearchesKey);
}

void clearRecentSearches() {
    SKUserDefaults::standardUserDefaults()->removeObjectForKey(kRecentSearchesKey);
}

}  // namespace find
