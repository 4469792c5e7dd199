// What the previewer is told when the selection changes: the code table,
// the size limit, the delayed preview and the record it carries.
#include "engine/include/new_file_selection.h"
#include "gui/core/helpers/previewer.h"
#include "gui/core/store/sk_user_defaults.h"
#include "gui/core/helpers/sk_fp_cache.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>

namespace {

using Clock = std::chrono::steady_clock;

// Tests the condition before the deadline, so one that already holds succeeds without running the
// event loop. Between tests it processes Qt events, which is what lets timers and link messages
// advance in this thread. Returns false on timeout and leaves the failure to the caller.
bool wait_until(const std::function<bool()> &pred, int ms = 10000) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (!pred()) {
        if (Clock::now() > end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// The condition never holds, so the event loop runs for the whole interval; used where the absence
// of further messages matters.
void serve(int ms) {
    wait_until([] { return false; }, ms);
}

// The defaults describe a file that gets a normal preview, so a test changes only the property it
// is about.
struct Node : PreviewNode {
    int64_t k = 7;
    bool folder = false, bad = false, good = false;
    int64_t size = 100;
    QString nodeName = "photo.JPG";
    uint32_t type = 0x4a504547;  // 'JPEG'
    int64_t keyref() const override { return k; }
    bool isFolder() const override { return folder; }
    bool markedBad() const override { return bad; }
    bool markedGood() const override { return good; }
    int64_t dataSize() const override { return size; }
    // TheRecordOfANode expects this negative value unchanged in rsize.
    int32_t resourceSize() const override { return -2; }
    int64_t modifiedDate() const override { return 1700000000; }
    QString name() const override { return nodeName; }
    QString fileType() const override { return "JPEG"; }
    uint32_t typeCode() const override { return type; }
    uint32_t creatorCode() const override { return 0; }
};

struct Delegate : PreviewerDelegate {
    bool ready = true;
    std::map<int64_t, std::shared_ptr<const PreviewNode>> nodes;
    bool isItemReady(const PreviewNode &) override { return ready; }
    // An unknown key gives null, which is how the begin request for key 10 ends without a message.
    std::shared_ptr<const PreviewNode> existing_item_with_keyref(int64_t k) override {
        auto it = nodes.find(k);
        return it == nodes.end() ? nullptr : it->second;
    }
};

class PreviewerSelectionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        QDir().mkpath(tmp.path() + "/link");
        chmod(QFile::encodeName(tmp.path() + "/link").constData(), 0700);
        SKUserDefaults::Setup setup;
        setup.systemFile = tmp.path() + "/Skarvel.conf";
        store = std::make_unique<SKUserDefaults>(setup);
    }
    // The optional hook runs after construction and before the launch. The result holds raw
    // pointers to the fixture's store, delegate and cache, so it must stay local to the test body.
    std::unique_ptr<Previewer> start(QStringList extra = {},
                                     const std::function<void(Previewer &)> &before = {}) {
        Previewer::Setup s;
        s.program = SKARVEL_BINARY_DIR "/tests/sktest_stub_previewer";
        s.arguments =
            QStringList{"--record", tmp.path() + "/record", "-linkdir", tmp.path() + "/link"} +
            extra;
        s.settings = store.get();
        s.registry = sklink::Registry((tmp.path() + "/link").toStdString());
        s.delegate = &delegate;
        s.cache = &cache;
        auto p = std::make_unique<Previewer>(s);
        if (before) before(*p);
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_EQ(p->launch_and_connect(), 0);
        return p;
    }
    QStringList sels() const {
        QFile f(tmp.path() + "/record");
        if (!f.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(f.readAll())
            .split('\n', Qt::SkipEmptyParts)
            .filter(QRegularExpression("^sel "));
    }
    // The codes sent since `from`, after the link had `ms` to send them.
    QStringList codesAfter(int from, int ms) {
        // Waits the full time instead of stopping at an expected count, so a surplus message is
        // caught too.
        serve(ms);
        QStringList codes;
        // The code is the second field: "sel 6 2216 photo.JPG|" gives "6".
        for (const QString &l : sels().mid(from)) codes << l.section(' ', 1, 1);
        return codes;
    }

    QTemporaryDir tmp;
    std::unique_ptr<SKUserDefaults> store;
    Delegate delegate;
    SKFPCache cache;
};

TEST_F(PreviewerSelectionTest, TheCodeTable) {
    auto p = start();
    // The limit of 1000 is what the rows with 1000 and 1001 bytes are measured against; the
    // default node has 100.
    p->setMaxFileSize(1000);
    // An empty setup leaves the defaults alone, and codes lists the messages in the order sent.
    // Two codes, as in 6 then 1, mean an immediate notice followed by the delayed preview.
    struct Case {
        const char *what;
        std::function<void(Node &, Delegate &)> setup;
        int n;
        bool node;
        QStringList codes;
    };
    const Case cases[] = {
        {"nothing selected", {}, 0, false, {"0"}},
        {"several selected", {}, 3, true, {"3"}},
        {"a folder", [](Node &n, Delegate &) { n.folder = true; }, 1, true, {"4"}},
        {"not ready", [](Node &, Delegate &d) { d.ready = false; }, 1, true, {"8"}},
        {"neither extension nor type",
         [](Node &n, Delegate &) {
             // Both the extension and the type have to be unusable for code 7; the next row
             // changes only the name and still gets its preview.
             n.nodeName = "a.nopreview";
             n.type = 0x4e4f4e45;  // 'NONE'
         },
         1,
         true,
         {"7"}},
        {"the type alone will do",
         [](Node &n, Delegate &) { n.nodeName = "a.nopreview"; },
         1,
         true,
         {"6", "1"}},
        {"one byte over the limit", [](Node &n, Delegate &) { n.size = 1001; }, 1, true, {"2"}},
        {"exactly the limit", [](Node &n, Delegate &) { n.size = 1000; }, 1, true, {"6", "1"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto node = std::make_shared<Node>();
        // The delegate is shared by all rows, so the "not ready" row would otherwise spoil those
        // after it. The node is new for each row.
        delegate.ready = true;
        if (c.setup) c.setup(*node, delegate);
        const int from = int(sels().size());
        p->change_node_selection(c.node ? node : nullptr, c.n);
        // 800 ms is longer than the half-second delay, so the delayed 1 lands in its own row and
        // cannot leak into the next.
        EXPECT_EQ(codesAfter(from, 800), c.codes);
    }
}

TEST_F(PreviewerSelectionTest, TheDelayedPreviewAndItsCancellation) {
    auto p = start();
    auto a = std::make_shared<Node>();
    auto b = std::make_shared<Node>();
    b->k = 8;
    b->nodeName = "second.jpg";

    // 6 at once, 1 after half a second.
    p->change_node_selection(a, 1);
    // 300 ms falls inside the half-second delay, so only the 6 may have been sent.
    serve(300);
    EXPECT_EQ(codesAfter(0, 0), QStringList{"6"});
    EXPECT_TRUE(wait_until([&] { return sels().size() == 2; }, 2000));
    EXPECT_TRUE(sels().last().startsWith("sel 1 2216 photo.JPG|"));

    // A second selection within half a second cancels the first one's preview.
    int from = int(sels().size());
    // The preview of the first node would be due at about 500 ms, but the second selection comes
    // at about 100 ms and its own preview is due at about 600. Serving 900 ms more covers both
    // times, so exactly three lines prove the cancellation.
    p->change_node_selection(a, 1);
    serve(100);
    p->change_node_selection(b, 1);
    serve(900);
    QStringList after = sels().mid(from);
    ASSERT_EQ(after.size(), 3) << after.join('\n').toStdString();
    EXPECT_TRUE(after[0].startsWith("sel 6 2216 photo.JPG"));
    EXPECT_TRUE(after[1].startsWith("sel 6 2216 second.jpg"));
    EXPECT_TRUE(after[2].startsWith("sel 1 2216 second.jpg|"));

    // A cached copy: 1 with its path after a tenth of a second, even over the limit.
    p->setMaxFileSize(10);
    cache.addFile(8, SKFPFile("/w/p/8"));
    from = int(sels().size());
    const auto start = Clock::now();
    p->change_node_selection(b, 1);
    ASSERT_TRUE(wait_until([&] { return sels().size() == from + 2; }, 2000));
    // The 400 ms bound lies between the tenth of a second for a cached copy and the half second
    // for an uncached one.
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(400));
    EXPECT_EQ(sels().last(), "sel 1 2216 second.jpg|/w/p/8");
}

TEST_F(PreviewerSelectionTest, InAnotherModeTheFileIsSentAtOnce) {
    auto p = start({"--mode", "1"});
    // The mode is only known once the stub has reported it; a selection made earlier could still
    // be treated as mode 0.
    ASSERT_TRUE(wait_until([&] { return p->currentMode() == 1; }));
    p->change_node_selection(std::make_shared<Node>(), 1);
    // 100 ms is too short for the delayed preview, and the lone "1" shows that no 6 came before
    // it.
    EXPECT_EQ(codesAfter(0, 100), QStringList{"1"});
}

// The previewer's own request previews a results node at once: no delay,
// the same limit and cache as a selection; an unknown keyref sends nothing.
TEST_F(PreviewerSelectionTest, TheBeginPreviewRequest) {
    // Registers the node with the delegate, since a begin request carries only a key and the node
    // has to be looked up.
    auto node = [&](int64_t k, const char *name, int64_t size, uint32_t type = 0x4a504547) {
        auto n = std::make_shared<Node>();
        n->k = k;
        n->nodeName = name;
        n->size = size;
        n->type = type;
        delegate.nodes[k] = n;
    };
    node(7, "photo.JPG", 1000);
    node(8, "big.jpg", 1001);
    node(9, "cached.jpg", 5000);
    node(11, "a.nopreview", 10, 0x4e4f4e45);  // 'NONE'
    cache.addFile(9, SKFPFile("/w/p/9"));
    // The limit comes from the settings this time and is stored before the start, because the
    // stub's requests may arrive as soon as it is connected.
    store->setObject(qlonglong(1000), "SKFPMaxFileSize");
    auto p = start({"--begin", "7,8,9,10,11"});
    // Key 11 is the last one requested, so its line marks the end of the series; the 200 ms after
    // it leave room for a surplus message.
    ASSERT_TRUE(wait_until([&] {
        QFile f(tmp.path() + "/record");
        return f.open(QIODevice::ReadOnly) && f.readAll().contains("begin 11 ok");
    }));
    serve(200);
    // Key 7 is exactly at the limit and goes out as 1, key 8 is one byte over and gives 2, key 9
    // is far over but cached, key 10 has no node and is absent, and key 11 gives 7. No 6 appears,
    // as nothing is delayed.
    EXPECT_EQ(sels(), (QStringList{"sel 1 2216 photo.JPG|", "sel 2 2216 big.jpg|",
                                   "sel 1 2216 cached.jpg|/w/p/9", "sel 7 2216 a.nopreview|"}));
}

// fill_selection is static, so neither the fixture nor a running stub is needed.
TEST(PreviewerRecordTest, TheRecordOfANode) {
    Node n;
    n.bad = true;
    NewFileSelection r;
    ASSERT_TRUE(Previewer::fill_selection(&r, n, "/w/p/7"));
    EXPECT_EQ(r.keyref, 7);
    EXPECT_EQ(r.state, 2);
    EXPECT_EQ(r.rsize, -2);
    EXPECT_STREQ(r.name, "photo.JPG");
    EXPECT_STREQ(r.type, "JPEG");
    EXPECT_STREQ(r.cache_path, "/w/p/7");
    EXPECT_GT(strnlen(r.kind, sizeof r.kind), 0u);  // the lower-case extension's kind
    n.nodeName = "README";
    n.good = true;
    n.bad = false;
    // The record is reused on purpose: the empty kind and path below show that values from the
    // first call are cleared. State follows the mark, 2 for bad and 1 for good.
    ASSERT_TRUE(Previewer::fill_selection(&r, n, nullptr));
    EXPECT_EQ(r.state, 1);
    EXPECT_EQ(r.kind[0], 0);
    EXPECT_EQ(r.cache_path[0], 0);
    // A path of 1100 characters does not fit; the call fails and leaves the field empty instead of
    // holding a shortened path.
    EXPECT_FALSE(Previewer::fill_selection(&r, n, std::string(1100, 'p').c_str()));
    EXPECT_EQ(r.cache_path[0], 0);
}

}  // namespace
