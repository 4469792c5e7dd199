// A scripted stand-in for the backend's expert commands: answers set by the
// test, every command sent recorded by name and arguments.
#pragma once

#include "gui/results/expert/expert_engine.h"

#include <QByteArray>
#include <QMap>
#include <QStringList>

#include <functional>

namespace sktest {

// Each command first adds a line of its name and arguments to sent, then returns what the test put
// into the matching function, map or field. Nothing is computed from earlier commands: the setters
// only leave their line, so a test that wants a changed layout has to change the answers itself.
// Commands without a scripted answer give an empty or zero result, and they are recorded all the
// same.
class FakeExpertEngine : public ExpertEngine {
  public:
    QStringList sent;
    bool is_busy = false;
    // keyref -> fork -> answer
    std::function<QByteArray(int64_t, int64_t, int32_t, int32_t)> file_data;
    std::function<QByteArray(int32_t, int64_t, int32_t)> media_data;
    // Keyed by keyref * 2 + fork, so the forks 0 and 1 of file 77 are the entries 154 and 155.
    QMap<int64_t, int64_t> fork_starts;
    QMap<int64_t, QByteArray> extents0, extents1, node_infos, compressed;
    QMap<int64_t, std::vector<expert::Xattr>> xattrs;
    QMap<int32_t, QByteArray> media_infos;
    // An empty array is an answer without records, and nullopt is no answer at all; the dialog's
    // model treats the two differently.
    std::optional<QByteArray> abl_answer = QByteArray();
    int32_t current_set = 0;

    // Only reports the flag. The commands below don't look at it, so one sent while busy still
    // shows up in sent and fails the test.
    bool busy() override { return is_busy; }
    QByteArray fileData(int64_t k, int64_t o, int32_t l, int32_t f) override {
        sent << QString("file_data %1 %2 %3 %4").arg(k).arg(o).arg(l).arg(f);
        return file_data ? file_data(k, o, l, f) : QByteArray();
    }
    QByteArray mediaData(int32_t m, int64_t s, int32_t l) override {
        sent << QString("media_data %1 %2 %3").arg(m).arg(s).arg(l);
        return media_data ? media_data(m, s, l) : QByteArray();
    }
    std::optional<int64_t> forkStart(int64_t k, int32_t f) override {
        sent << QString("fork_start %1 %2").arg(k).arg(f);
        // A file with no entry starts at 0; this fake has no way to answer nullopt.
        return fork_starts.value(k * 2 + f, 0);
    }
    QByteArray fileExtents(int64_t k, int32_t f) override {
        sent << QString("file_extents %1 %2").arg(k).arg(f);
        // Every fork other than 0 reads extents1.
        return f == 0 ? extents0.value(k) : extents1.value(k);
    }
    std::vector<expert::Xattr> extendedAttributes(int64_t k) override {
        sent << QString("xattrs %1").arg(k);
        return xattrs.value(k);
    }
    QByteArray compressedInfo(int64_t k) override {
        sent << QString("compressed %1").arg(k);
        return compressed.value(k);
    }
    QByteArray nodeInfo(int64_t k) override {
        sent << QString("node_info %1").arg(k);
        return node_infos.value(k);
    }
    QByteArray mediaInfo(int32_t m) override {
        sent << QString("media_info %1").arg(m);
        return media_infos.value(m);
    }
    std::optional<QByteArray> ablInfo(int64_t k) override {
        sent << QString("abl_info %1").arg(k);
        return abl_answer;
    }
    int32_t currentAblSet(int64_t k) override {
        sent << QString("current_abl_set %1").arg(k);
        return current_set;
    }
    void setAblSet(int32_t s, int64_t k) override {
        sent << QString("set_abl_set %1 %2").arg(s).arg(k);
    }
    void setAblBlockSize(int32_t s, int32_t b, int64_t k) override {
        sent << QString("set_abl_block_size %1 %2 %3").arg(s).arg(b).arg(k);
    }
    void setAblOffset(int32_t s, int64_t o, int64_t k) override {
        sent << QString("set_abl_offset %1 %2 %3").arg(s).arg(o).arg(k);
    }
    // The commands sent whose text begins with prefix.
    int count(const QString &prefix) const {
        int n = 0;
        // Adds 1 for each match. The prefix may end inside a word or number: "media_data 2" also
        // counts a line that begins "media_data 20".
        for (const QString &s : sent) n += s.startsWith(prefix);
        return n;
    }
};

}  // namespace sktest
