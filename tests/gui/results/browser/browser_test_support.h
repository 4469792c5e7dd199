// A scripted backend and outline state for the browser model's tests.
#pragma once

#include "gui/results/browser/browser_model.h"
#include "tests/gui/results/tree/fake_node_info.h"

#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace sktest {

// Only stores what the model asks for and never answers, so each test decides when a completion
// comes and with what status.
struct FakeBrowserBackend : BrowserBackend {
    struct Select {
        QByteArray paths;
        bool value;
    };
    std::vector<Select> selects;
    std::vector<std::pair<int64_t, int32_t>> treeInfos;
    void nodeSelectList(const QByteArray &paths, bool value) override {
        selects.push_back({paths, value});
    }
    void treeInfo(int64_t keyref, int32_t flags) override { treeInfos.push_back({keyref, flags}); }
};

struct FakeViewState : BrowserViewState {
    CatItem::Ptr active;
    bool listTab = true;
    std::vector<CatItem::Ptr> fileSel, foundSel;
    // Compared by address: an item counts as expanded only if this very object was inserted, not
    // another with the same keyref.
    std::set<const CatItem *> expanded;
    int reloads = 0;
    CatItem::Ptr activeScanItem() const override { return active; }
    bool onListTab() const override { return listTab; }
    std::vector<CatItem::Ptr> selectedFileItems() const override { return fileSel; }
    std::vector<CatItem::Ptr> selectedFoundItems() const override { return foundSel; }
    bool isExpanded(const CatItem::Ptr &item) const override { return expanded.count(item.get()); }
    void reloadVisibleTable() override { reloads++; }
};

// Slot in the top byte, n below it: slot 1 with n = 10 gives 0x010000000000000A. n must stay below
// 2^56 or it would change the slot.
inline int64_t scanKeyref(int slot, int64_t n = 1) { return (int64_t(slot) << 56) | n; }

inline ScanPtr scan(int slot, int64_t keyref, int32_t state = 2, int64_t stop = 0,
                    const char *media = "Disk") {
    ScanInfo si{};
    si.slot = slot;
    si.keyref = keyref;
    si.state = state;
    si.stop_time = stop;
    si.type = 3;
    // The structure starts zeroed and the last byte is left out, so a longer name is cut but still
    // ends in a zero.
    strncpy(si.media_name, media, sizeof si.media_name - 1);
    return std::make_shared<Scan>(&si);
}

inline QByteArray treeInfoBytes(int64_t files, int64_t folders, int64_t bytes) {
    TreeInfo ti{files, folders, bytes};
    return QByteArray(reinterpret_cast<const char *>(&ti), sizeof ti);
}

inline QByteArray readinessBytes(const std::vector<ScanReadinessInfo> &r) {
    // Each record is sent as 12 bytes, so two records make 24.
    return QByteArray(reinterpret_cast<const char *>(r.data()), qsizetype(r.size() * 12));
}

}  // namespace sktest
