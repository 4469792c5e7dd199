// Save, load and delete flows over a scripted backend: one operation at a
// time, the progress window's texts, closing refused while one runs.
#include "gui/results/scanfiles/scan_file_session.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <cstring>

namespace {

// One request as the session handed it over; selector is "save" or "load", and keyrefs holds the
// packed bytes untouched.
struct Sent {
    QString selector, path;
    QByteArray keyrefs;
};

// Save and load only record the request and park its completion, so the session stays busy until
// the test calls answer(). Deletes are different: they return at once with whatever deleteResult
// gives for that keyref.
class ScriptedBackend : public ScanFileBackend {
  public:
    QList<Sent> sent;
    Completion pending;
    QList<int64_t> deleted;
    std::function<int32_t(int64_t)> deleteResult = [](int64_t) { return 0; };
    void saveScanFile(const QString &p, const QByteArray &k, Completion done) override {
        sent.append({"save", p, k});
        pending = std::move(done);
    }
    void loadScansFromFile(const QString &p, const QByteArray &k, Completion done) override {
        sent.append({"load", p, k});
        pending = std::move(done);
    }
    int32_t deleteScan(int64_t k) override {
        deleted.append(k);
        return deleteResult(k);
    }
    QByteArray mediaChoices(int64_t, bool) override { return {}; }
    int32_t setMedia(int32_t, int64_t) override { return 0; }
    // The exchange empties pending before the completion runs, so a request started from inside it
    // could park its own without being wiped. Call it only after a save or load has been sent.
    void answer(int32_t r) { std::exchange(pending, nullptr)(r); }
};

// Zeroing first gives the fields not set here a defined value.
ScanPtr scan(int64_t keyref, int32_t state = 2) {
    ScanInfo r;
    memset(&r, 0, sizeof r);
    r.slot = 1;
    r.keyref = keyref;
    r.state = state;
    return std::make_shared<Scan>(&r);
}

}  // namespace

TEST(ScanFileSession, SaveAndLoadRunOneAtATimeAndTheCompletionEndsThem) {
    struct Case {
        const char *what;
        bool save;
        int32_t state, style;
        const char *title;
    };
    // The state column is what processingStateChanged must report while the operation runs; both
    // cases must return to 0 once it is answered.
    const Case cases[] = {{"save", true, 8, 0, "Saving Scan File"}, {"load", false, 9, 1, "Loading Scan File"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedBackend be;
        ScanFileSession s(&be);
        QSignalSpy states(&s, &ScanFileSession::processingStateChanged);
        QSignalSpy beeps(&s, &ScanFileSession::beep);
        QSignalSpy enabled(&s, &ScanFileSession::controlsEnabledChanged);
        const ScanList table{scan(11), scan(22), scan(33)};
        const bool started = c.save ? s.save("/f/My Scans.skscan", table, {2, 0, 1})
                                    : s.load("/f/My Scans.skscan", table);
        ASSERT_TRUE(started);
        ASSERT_EQ(be.sent.size(), 1);
        // Eight bytes per keyref, so 24 for three scans. The save names three rows; the load takes
        // no rows and sends the whole table's.
        EXPECT_EQ(be.sent[0].keyrefs.size(), 24);
        EXPECT_TRUE(s.busy());
        EXPECT_TRUE(s.hudVisible());
        EXPECT_EQ(s.hudTitle(), c.title);
        EXPECT_EQ(s.hudSubtitle(), "My Scans.skscan");
        EXPECT_EQ(s.hudStyle(), c.style);
        ASSERT_EQ(states.size(), 1);
        EXPECT_EQ(states[0][0].toInt(), c.state);
        EXPECT_EQ(enabled.last()[0].toBool(), false);

        // Done while it runs beeps and stays; a second action is refused.
        EXPECT_FALSE(s.mayClose());
        EXPECT_EQ(beeps.size(), 1);
        EXPECT_FALSE(s.save("/f/other.skscan", table, {0}));
        EXPECT_EQ(be.sent.size(), 1);

        be.answer(-6);  // a busy backend's answer ends it like any other
        EXPECT_FALSE(s.busy());
        EXPECT_FALSE(s.hudVisible());
        EXPECT_EQ(s.lastResult(), -6);
        EXPECT_EQ(states.last()[0].toInt(), 0);
        EXPECT_EQ(enabled.last()[0].toBool(), true);
        EXPECT_TRUE(s.mayClose());
        // Still the one beep from the refused mayClose(): neither the refused second save nor
        // closing when idle adds another.
        EXPECT_EQ(beeps.size(), 1);
    }
}

TEST(ScanFileSession, NothingSelectedSendsNothing) {
    ScriptedBackend be;
    ScanFileSession s(&be);
    // Three separate reasons to refuse: no rows, an empty table, and an empty path with a valid
    // row.
    EXPECT_FALSE(s.save("/f/a.skscan", {scan(1)}, {}));
    EXPECT_FALSE(s.load("/f/a.skscan", {}));
    EXPECT_FALSE(s.save("", {scan(1)}, {0}));
    EXPECT_TRUE(be.sent.isEmpty());
    EXPECT_FALSE(s.busy());
}

TEST(ScanFileSession, DeletesAscendingGoesOnAfterErrorsAndQuittingKeepsSuspended) {
    ScriptedBackend be;
    be.deleteResult = [](int64_t k) { return k == 20 ? 581 : 0; };
    ScanFileSession s(&be);
    QSignalSpy refresh(&s, &ScanFileSession::refreshNeeded);
    const ScanList table{scan(10), scan(20, 4), scan(30, 3), scan(40, 1)};
    // Rows 2, 1, 0 are given backwards, yet the keyrefs must go out as 10, 20, 30. Keyref 20 fails
    // with 581 and 30 is still deleted; row 3 was not selected.
    EXPECT_EQ(s.deleteRows(table, {2, 1, 0}),
              QStringList{"An error occurred while trying to delete the scan (581)."});
    EXPECT_EQ(be.deleted, (QList<int64_t>{10, 20, 30}));
    // One refresh for the whole batch, sent even though one delete failed.
    EXPECT_EQ(refresh.size(), 1);

    be.deleted.clear();
    // Picks by state instead of by row: 10 (state 2) and 30 (state 3) go, while 20 (state 4) and
    // 40 (state 1) stay.
    s.deleteAllCompletedOrAborted(table);
    EXPECT_EQ(be.deleted, (QList<int64_t>{10, 30}));
}
