/*
 * Turns a workflow step or an anchor into the local URL of a help page. load fills the anchor
 * table, page picks one entry from it, and urlFor joins that entry to the book's folder. urlFor
 * also works before load or after a failed one: path_ is then empty, so it uses the default folder
 * and the start page.
 */
#include "gui/shell/menu_commands/help_index.h"

#include "VXCommon/foundation/vx_bundle.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

QString sk_help_anchor_for_step(int step) {
    switch (step) {
    case 0: return "installing_homefolder";
    case 2: return "using_welcome";
    case 3: return "using_step1";
    case 4: return "expert_menu_addraid";
    case 5: return "expert_menu_params";
    case 6: return "tasks";
    case 7: return "tasks_typelore";
    case 8: return "tasks_clone";
    case 10: return "using_step3";
    case 13: return "wayfold";
    default: return QString();
    }
}

QString SKHelpIndex::defaultPath() {
    return VXBundle::mainBundle().resourcesPath() + "/help/skarvel.helpindex";
}

bool SKHelpIndex::load(const QString &path) {
    anchors_.clear();
    path_.clear();
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return false;
    // A page name is a file in the book's folder, never a path out of it.
    while (!f.atEnd()) {
        const QString line = QString::fromUtf8(f.readLine()).trimmed();
        const qsizetype tab = line.indexOf('\t');
        // A tab index of -1 means no separator. Both cases, and comment lines, are skipped without
        // failing the load.
        if (line.isEmpty() || line.startsWith('#') || tab <= 0) continue;
        const QString anchor = line.left(tab), page = line.mid(tab + 1).trimmed();
        if (page.isEmpty() || page.contains('/') || page == "..") continue;
        anchors_[anchor] << page;
    }
    // Set only after the whole file is read, so isLoaded is also true for a readable file without
    // entries.
    path_ = path;
    return true;
}

QString SKHelpIndex::page(const QString &anchor) const {
    const auto it = anchors_.find(anchor);
    return it == anchors_.end() || it->isEmpty() ? QString() : it->last();
}

QUrl SKHelpIndex::urlFor(const QString &anchor) const {
    const QString folder = QFileInfo(path_.isEmpty() ? defaultPath() : path_).absolutePath();
    const QString listed = anchor.isEmpty() ? QString() : page(anchor);
    QUrl url = QUrl::fromLocalFile(QDir(folder).filePath(listed.isEmpty() ? kStartPage : listed));
    // The fragment is added only for a listed anchor; the start page opens at its top.
    if (!listed.isEmpty()) url.setFragment(anchor);
    return url;
}
