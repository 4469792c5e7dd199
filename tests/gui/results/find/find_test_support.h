// Result files and a scripted search backend and browser for the search
// tests.
#pragma once

#include "engine/include/search_result.h"
#include "gui/results/find/find_search.h"
#include "tests/gui/results/tree/fake_node_info.h"

#include <QString>

#include <cstring>
#include <string>
#include <vector>

#include <zlib.h>

namespace sktest {

inline SearchResult search_record(int64_t keyref, int64_t parent, const std::string &name,
                                  const std::string &parentPath) {
    // The whole struct is later written to the file as raw bytes, so fields that aren't set here
    // have to be zero and not random.
    SearchResult r{};
    r.node = record(keyref, parent, name);
    // A path longer than the field is cut to its size. A shorter one is ended by the zeros already
    // there.
    memcpy(r.parent_name, parentPath.data(), std::min(parentPath.size(), sizeof r.parent_name));
    return r;
}

// A gzip file of the records, then extra raw bytes (a cut record).
inline bool write_result_file(const QString &path, const std::vector<SearchResult> &records,
                              size_t tailBytes = 0) {
    gzFile gz = gzopen(path.toLocal8Bit().constData(), "wb");
    if (!gz) return false;
    // Records are stored as plain memory images one after another, without a header or a count, so
    // the reader has to use the same struct layout.
    for (const SearchResult &r : records)
        if (gzwrite(gz, &r, sizeof r) != int(sizeof r)) return false;
    // A tail shorter than one record makes the file end in the middle of a record, while the ones
    // before it stay whole.
    if (tailBytes) {
        std::vector<char> tail(tailBytes, 'x');
        gzwrite(gz, tail.data(), unsigned(tail.size()));
    }
    // Closing writes out what zlib still holds, so a failed write may show only here.
    return gzclose(gz) == Z_OK;
}

// Keeps requests and never answers them; a test plays the answer itself by calling
// search_complete.
struct FakeSearchBackend : FindSearchBackend {
    struct Sent {
        find::SearchRequest request;
        QByteArray keyrefs;
    };
    std::vector<Sent> sent;
    void search(const find::SearchRequest &r, const QByteArray &keyrefs) override {
        sent.push_back({r, keyrefs});
    }
};

// The tab members count calls and aren't tab numbers: resultsTab == 2 means shown twice. Setting
// idle to false plays a busy backend.
struct FakeSearchUi : FindSearchUi {
    bool idle = true;
    int beeps = 0, noMatches = 0, filesTab = 0, resultsTab = 0, progressEnds = 0;
    std::vector<std::pair<QString, int>> progressStarts;
    std::vector<QString> animated;
    std::vector<double> progress;
    std::vector<int> states;
    std::vector<bool> clearButton;
    QString field;
    CatItem::Ptr shown;
    std::vector<CatItem::Ptr> selection;
    bool isBackendIdle() override { return idle; }
    void beep() override { beeps++; }
    void startProgress(const QString &t, int o) override { progressStarts.push_back({t, o}); }
    void endProgress() override { progressEnds++; }
    void animateProgress(const QString &t) override { animated.push_back(t); }
    void setProgress(double p) override { progress.push_back(p); }
    void showNoMatches() override { noMatches++; }
    void showFilesTab() override { filesTab++; }
    void showResultsTab() override { resultsTab++; }
    void enableFindClearButton(bool on) override { clearButton.push_back(on); }
    QString searchFieldText() override { return field; }
    // Writes the same text that searchFieldText returns, so a field cleared by the controller is
    // seen by its next search.
    void setSearchFieldText(const QString &t) override { field = t; }
    // Every state is kept in order, so a test can check the whole sequence or just the last one.
    void setUIState(int s) override { states.push_back(s); }
    CatItem::Ptr shownScanItem() override { return shown; }
    std::vector<CatItem::Ptr> selectedScanResultsItems() override { return selection; }
};

}  // namespace sktest
