// Items, a scripted backend and fresh folders for the recovery tests.
#pragma once

#include "gui/results/recovery/recovery_backend.h"
#include "gui/results/tree/cat_item.h"
#include "tests/gui/results/tree/fake_node_info.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <functional>
#include <map>

namespace sktest {

// Supplies catalogue items built without a real catalogue, a backend that answers from public
// fields, and a helper that writes small files. Tests fill sets and folderTotals beforehand and
// read treeInfoAsks and recoveryDirs afterwards to see what was asked.
inline CatItem::Ptr file_item(int64_t keyref, const std::string &name, int64_t dsize = 0,
                              int32_t media = 1, bool folder = false) {
    NodeInfo ni = record(keyref, 100, name, folder ? NI_FOLDER : 0);
    ni.dsize = dsize;
    ni.media_id = media;
    return CatItem::withNodeInfo(ni, nullptr);
}

struct FakeRecoveryBackend : RecoveryBackend {
    std::map<QString, RaidSetDescription> sets;
    QList<QList<int64_t>> treeInfoAsks;
    std::optional<TreeInfo> folderTotals;
    QStringList recoveryDirs;
    std::optional<RaidSetDescription> raidInfo(const QString &name) override {
        // A set that was not registered gives no value, so clearing the map is enough to play a
        // set whose members are unknown.
        auto it = sets.find(name);
        return it == sets.end() ? std::nullopt : std::optional<RaidSetDescription>(it->second);
    }
    void treeInfoList(const QList<int64_t> &keyrefs,
                      std::function<void(std::optional<TreeInfo>)> done) override {
        treeInfoAsks << keyrefs;
        // The answer is given at once, before treeInfoList returns, and is empty unless the test
        // has set folderTotals.
        done(folderTotals);
    }
    bool setRecoveryDir(const QString &path) override {
        recoveryDirs << path;
        return true;
    }
};

inline bool write_text(const QString &path, const QByteArray &text) {
    // Missing parent folders are made first, since opening a file for writing does not create
    // them.
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(text) == text.size();
}

}  // namespace sktest
