// The search field's recent searches, kept in the settings store under its
// autosave name "SKRecentSearches": newest first, each text once.
#pragma once

#include <QStringList>

namespace find {

constexpr const char *kRecentSearchesKey = "SKRecentSearches";
constexpr int kMaxRecentSearches = 10;

QStringList recentSearches();
// Puts the text first; the oldest beyond the limit leave.
void addRecentSearch(const QString &text);
void clearRecentSearches();

}  // namespace find
