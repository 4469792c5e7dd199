/*
 * Keeps the General panel's settings in the defaults store and finds the sound files its menus
 * offer. The sound list and the lookup of a chosen name share one folder walk, so a listed name
 * resolves to the first file that produced it. Collaborators are passed in and not owned; without
 * a player or prompts the settings are still stored, just without sound or warning.
 */
#include "gui/settings/prefs/sk_general_prefs_model.h"

#include "gui/core/store/sk_user_defaults.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QSet>

#include <algorithm>

namespace {

// Judged by the file name's extension alone; the content is not opened. inherits() also accepts
// types derived from the three named ones.
bool is_sound(const QString &path) {
    static const QMimeDatabase db;
    const QMimeType t = db.mimeTypeForFile(path, QMimeDatabase::MatchExtension);
    for (const char *name : {"audio/x-wav", "audio/ogg", "audio/flac"})
        if (t.inherits(name)) return true;
    return false;
}

// The path below folder without the last extension.
QString entry_name(const QDir &folder, const QString &path) {
    // For "alarm/ding.wav" the suffix is "wav", so 14 - 3 - 1 = 10 characters remain:
    // "alarm/ding".
    const QString rel = folder.relativeFilePath(path);
    const QFileInfo fi(rel);
    const QString suffix = fi.suffix();
    return suffix.isEmpty() ? rel : rel.left(rel.size() - suffix.size() - 1);
}

// Calls f(name, path) for sounds in folder order, subfolders included. When f returns false the
// whole walk ends, not just the current folder. Folders that do not exist are skipped.
template <class F> void each_sound(const QStringList &folders, F f) {
    for (const QString &folder : folders) {
        const QDir dir(folder);
        if (!dir.exists()) continue;
        QDirIterator it(folder, QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (is_sound(path) && !f(entry_name(dir, path), path)) return;
        }
    }
}

}  // namespace

const QStringList &SKGeneralPrefsModel::alertKeys() {
    static const QStringList keys = {
        "SKSuppressDeleteScansAlert",     "SKSuppressGFMEnableAlert",
        "SKSuppressConfirmQuitAlert",     "SKSuppressShowRecoveryComplete",
        "SKSuppressShowCloneComplete",    "SKSuppressSKC",
        "NonExpertDiscardScansWarning",   "ScansChangeMessage41",
    };
    return keys;
}

SKGeneralPrefsModel::SKGeneralPrefsModel(SKGeneralPrefsPrompts *prompts, SKSoundPlayer *player,
                                         SKUserDefaults *store)
    : prompts_(prompts), player_(player), store_(store), folders_(soundsPaths()) {}

SKUserDefaults &SKGeneralPrefsModel::store() const {
    return store_ ? *store_ : *SKUserDefaults::standardUserDefaults();
}

QStringList SKGeneralPrefsModel::soundsPaths() {
    QStringList out;
    QString home = qEnvironmentVariable("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is ignored like an empty one, and relative entries of XDG_DATA_DIRS
    // are dropped below.
    if (home.isEmpty() || !QDir::isAbsolutePath(home)) home = QDir::homePath() + "/.local/share";
    out << QDir::cleanPath(home + "/sounds");
    QString dirs = qEnvironmentVariable("XDG_DATA_DIRS");
    if (dirs.isEmpty()) dirs = "/usr/local/share:/usr/share";
    for (const QString &d : dirs.split(':', Qt::SkipEmptyParts))
        if (QDir::isAbsolutePath(d)) out << QDir::cleanPath(d + "/sounds");
    // Paths were cleaned first, so "/usr/share" and "/usr/share/" count as one; the first
    // occurrence keeps its place in the search order.
    out.removeDuplicates();
    return out;
}

QStringList SKGeneralPrefsModel::soundNames() const {
    QSet<QString> seen;
    QStringList names;
    each_sound(folders_, [&](const QString &name, const QString &) {
        // The same name can come up again from a later folder or with another extension, as with
        // ding.wav and ding.ogg.
        if (!seen.contains(name)) {
            seen.insert(name);
            names << name;
        }
        return true;
    });
    std::sort(names.begin(), names.end(),
              [](const QString &a, const QString &b) { return a.compare(b) < 0; });
    return names;
}

QString SKGeneralPrefsModel::soundFile(const QString &name) const {
    QString found;
    each_sound(folders_, [&](const QString &n, const QString &path) {
        if (n != name) return true;
        found = path;
        return false;
    });
    return found;
}

int SKGeneralPrefsModel::menuIndex(const QStringList &names, const QString &stored) {
    if (stored.isEmpty()) return 0;
    const qsizetype i = names.indexOf(stored);
    // Shifted by one because item 0 is None: the first name is item 1.
    return i < 0 ? 0 : int(i) + 1;
}

QString SKGeneralPrefsModel::storedSound(const char *key) const {
    return store().objectForKey(key).toString();
}

void SKGeneralPrefsModel::chooseSound(const char *key, const QString &name) {
    // Stored before the checks, so None is saved too and a missing player or file does not lose
    // the choice.
    store().setObject(name, key);
    if (name.isEmpty() || !player_) return;
    const QString path = soundFile(name);
    if (!path.isEmpty()) player_->play(path);
}

bool SKGeneralPrefsModel::expertEnabled() const {
    return store().boolForKey(kExpertKey);
}

void SKGeneralPrefsModel::setExpertEnabled(bool on) {
    if (store().boolForKey(kExpertKey) == on) return;
    // The prompt is last in the condition, so it appears only when switching off with the warning
    // not yet suppressed. Its answer decides only whether to suppress the warning in future; the
    // switch is stored either way.
    if (!on && !store().boolForKey(kDiscardWarningKey) && prompts_ &&
        prompts_->showDiscardingScansWarning())
        store().setBool(true, kDiscardWarningKey);
    store().setBool(on, kExpertKey);
}

void SKGeneralPrefsModel::resetAlerts() {
    // The keys include the discard warning's, so turning expert features off warns again
    // afterwards.
    for (const QString &key : alertKeys()) store().removeObjectForKey(key);
}
