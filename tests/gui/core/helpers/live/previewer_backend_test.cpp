// The previewer link end to end: the real SKBackend scans a medium of cjpeg
// JPEGs made by the medium builder, and the stand-in previewer's selection
// of a found JPEG gets the backend's preview copy of it.
#include "engine/include/dev_info.h"
#include "engine/include/node_info.h"
#include "engine/include/sc_protocol_table.h"
#include "gui/core/backend/backend.h"
#include "gui/core/backend/waits.h"
#include "gui/core/helpers/previewer.h"
#include "gui/core/helpers/sk_fp_cache.h"
#include "platform/link/connection.h"
#include "tests/support/backend_process.h"
#include "tests/support/partition_tools.h"
#include "tests/support/run_program.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>

namespace {

using Clock = std::chrono::steady_clock;
using sklink::Value;

// Runs Qt events until pred holds or ms have passed. With a pred that is never true it serves as a
// pause during which events still run.
bool wait_until(const std::function<bool()> &pred, int ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (!pred()) {
        if (Clock::now() > end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// A picture cjpeg encodes: flat gradients with noisy squares.
bool make_jpeg(const std::string &path, int w, int h, unsigned seed) {
    const std::string ppm = path + ".ppm";
    {
        // The block closes the stream, so the whole picture is on disk before cjpeg reads it.
        std::ofstream f(ppm, std::ios::binary);
        f << "P6 " << w << " " << h << " 255\n";
        // The shifts and xors below turn 0 into 0 for good, so the start value must not be 0; it
        // is not for the seeds 1 and 2 used here. The same seed gives the same picture.
        unsigned x32 = seed * 2654435761u + 1;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                x32 ^= x32 << 13, x32 ^= x32 >> 17, x32 ^= x32 << 5;
                // Tiles are 24 pixels wide, and noise fills those whose column plus row is a
                // multiple of 3. At x=24, y=0 the sum is 1, so the gradient gives v = 72 and the
                // pixel is 72, 104 (360 modulo 256), 183.
                uint8_t v = ((x / 24 + y / 24) % 3 == 0) ? uint8_t(x32) : uint8_t(x * 3 + y * 5);
                f.put(char(v)).put(char(v * 5)).put(char(255 - v));
            }
    }
    const int rc = sktest::run({"/usr/bin/cjpeg", "-quality", "90", "-outfile", path, ppm});
    // The raw picture goes whether or not cjpeg succeeded; the result was taken before.
    std::filesystem::remove(ppm);
    return rc == 0;
}

// Presents a backend record as a preview node. It keeps its own copy of the record, so it can
// outlive the list from foundFiles(). What the record is not asked for gets a fixed answer.
struct Node : PreviewNode {
    NodeInfo info;
    explicit Node(const NodeInfo &i) : info(i) {}
    int64_t keyref() const override { return info.keyref; }
    bool isFolder() const override { return info.flags & NI_FOLDER; }
    bool markedBad() const override { return false; }
    bool markedGood() const override { return false; }
    int64_t dataSize() const override { return info.dsize; }
    int32_t resourceSize() const override { return 0; }
    int64_t modifiedDate() const override { return 0; }
    QString name() const override {
        // The name may fill its array without a closing NUL, so its length is bounded by the
        // array.
        return QString::fromUtf8(info.name, int(strnlen(info.name, sizeof info.name)));
    }
    QString fileType() const override { return "JPEG"; }
    uint32_t typeCode() const override { return 0x4a504547; }
    uint32_t creatorCode() const override { return 0; }
};

struct Delegate : PreviewerDelegate {
    bool isItemReady(const PreviewNode &) override { return true; }
};

class PreviewerBackend : public ::testing::Test {
  protected:
    void SetUp() override {
        // The skips come before anything is made. TearDown() runs after a skip too, with backend
        // still null.
        if (access(sktest::backend_program().c_str(), X_OK) != 0)
            GTEST_SKIP() << "SKBackend not built";
        if (!sktest::have_tool("/usr/bin/cjpeg") || !sktest::have_tool("/usr/bin/python3"))
            GTEST_SKIP() << "needs cjpeg and python3";
        ASSERT_TRUE(tmp.isValid());
        // Symbolic links are resolved here; mediumId() later compares the image path byte for byte
        // with the one in the device record.
        dir = QDir(tmp.path()).canonicalPath().toStdString();
        ASSERT_TRUE(make_jpeg(dir + "/a.jpg", 640, 480, 1));
        ASSERT_TRUE(make_jpeg(dir + "/b.jpg", 320, 240, 2));
        // The stream is a temporary that closes at the end of the statement, so the description is
        // complete before the builder reads it. Both offsets lie inside the 16 MiB image: 1 MiB,
        // and 9 MiB plus 4096 bytes.
        std::ofstream(dir + "/desc.json")
            << R"({"image": {"size": "16M", "fill": "random", "seed": 3},
            "samples": [{"name": "a.jpg", "file": "a.jpg", "offset": 1048576},
                        {"name": "b.jpg", "file": "b.jpg", "offset": 9441280}]})";
        image = dir + "/medium.img";
        ASSERT_EQ(
            sktest::run(
                {"/usr/bin/python3", SKARVEL_SOURCE_DIR "/tests/fixtures/medium/build_medium.py",
                 dir + "/desc.json", image, "--manifest", dir + "/built.json", "--base", dir}),
            0);
        QFile m(QString::fromStdString(dir + "/built.json"));
        ASSERT_TRUE(m.open(QIODevice::ReadOnly));
        // The size is the key by which a found file is matched to its sample. Two samples of equal
        // size would share one entry, which the count of 2 below rules out.
        for (const QJsonValue &v : QJsonDocument::fromJson(m.readAll())["samples"].toArray())
            manifest[int64_t(v["size"].toDouble())] = v["sha256"].toString();
        ASSERT_EQ(manifest.size(), 2u);

        BackendSettings s;
        s.path = QString::fromStdString(sktest::backend_program());
        // The pid keeps the names of test processes running at the same time apart.
        s.uiName = QString("sktest.preview.%1").arg(getpid());
        QDir(tmp.path()).mkpath("home");
        // Home and workspace both lie under the temporary folder, the tree engineCommands()
        // searches for the engine's log.
        s.userHome = tmp.path() + "/home";
        s.workspace = tmp.path();
        s.arguments = {"Skarvel"};
        backend = std::make_unique<Backend>(s);
        ASSERT_TRUE(backend->start(false, nullptr));

        ui = std::make_shared<sklink::Servant>(
            sktest::protocol_from("UiProtocol", {std::span<const ScMethod>(kUiProtocol)}));
        // Every selector of the protocol gets the same handler: it appends the call to reports and
        // answers with an empty value. The selector is copied into the handler, which outlives the
        // loop.
        for (const ScMethod &m : kUiProtocol)
            ui->on(m.selector, [this, sel = std::string(m.selector)](sklink::Invocation &c) {
                reports.push_back({sel, c.args()});
                return Value();
            });
    }
    void TearDown() override {
        if (backend) backend->quit(0);
    }

    // The arguments of the first report with this selector since from.
    std::optional<sklink::Args> report(const std::string &selector, size_t from, double s) {
        std::optional<sklink::Args> got;
        SKApplication::wait_while(
            [&] {
                // Callers take from before they send the command, so a report that arrives during
                // the send is still found, while an older one with the same selector is not. If
                // time runs out, the result stays empty.
                for (size_t i = from; i < reports.size() && !got; i++)
                    if (reports[i].first == selector) got = reports[i].second;
                return !got;
            },
            s);
        return got;
    }

    // The medium's id as a file target, through the device list.
    int32_t mediumId() {
        // These are EXPECTs because a function that returns a value cannot use ASSERT; a failure
        // is recorded and the steps after it still run.
        EXPECT_EQ(backend->sendInt("add_file_scan_target:", {Value(image)}), 0);
        size_t from = reports.size();
        EXPECT_TRUE(backend->send("refresh_device_list_async:", {Value(ui)}).ok());
        auto done = report("refresh_device_list_complete:", from, 60);
        EXPECT_TRUE(done && (*done)[0].as_i32() == 0);
        // Moved past the refresh's reports, so the loop below reads only what the fetch brings.
        // There from itself advances, and each report is looked at once however often the wait
        // asks.
        from = reports.size();
        EXPECT_TRUE(backend->send("fetch_devices:", {Value(ui)}).ok());
        int32_t id = 0;
        bool ended = false;
        SKApplication::wait_while(
            [&] {
                for (; from < reports.size() && !ended; from++) {
                    if (reports[from].first != "add_device:") continue;
                    const sklink::Bytes &b = reports[from].second[0].as_bytes();
                    // The bytes are read as a DevInfo only when the size matches exactly.
                    if (b.size() != sizeof(DevInfo)) continue;
                    auto *d = reinterpret_cast<const DevInfo *>(b.data());
                    // The length is compared first: only then are image.size() bytes known to lie
                    // within the field, which may have no closing NUL.
                    if (strnlen(d->file, sizeof d->file) == image.size() &&
                        image == std::string(d->file, image.size()))
                        id = d->media_id;
                    // An entry with an empty name and id 0 closes the list; without it the wait
                    // runs its full 60 seconds.
                    ended = d->name[0] == 0 && d->media_id == 0;
                }
                return !ended;
            },
            60);
        backend->command_done();
        // Still 0 when no device has the image as its file; the test stops on that.
        return id;
    }

    // The found files, down from the scans' root as the browser goes.
    std::vector<NodeInfo> foundFiles() {
        std::vector<NodeInfo> files;
        std::vector<int64_t> todo = {-2};
        // A folder's children are asked for after the folder is taken off the stack. The cap of
        // 400 requests ends the walk even if folders lead back to each other.
        for (int asked = 0; !todo.empty() && asked < 400; asked++) {
            const int64_t kr = todo.back();
            todo.pop_back();
            const sklink::Result r = backend->send("node_children_info:", {Value(kr)});
            EXPECT_TRUE(r.ok()) << r.message;
            const sklink::Bytes &b = r.value.as_bytes();
            // The reply is a row of NodeInfo records; a remainder shorter than one record is not
            // read. Each is copied out because the bytes need not be aligned for the type.
            for (size_t i = 0; i + sizeof(NodeInfo) <= b.size(); i += sizeof(NodeInfo)) {
                NodeInfo n;
                memcpy(&n, b.data() + i, sizeof n);
                if (n.flags & NI_FOLDER)
                    todo.push_back(n.keyref);
                else
                    files.push_back(n);
            }
        }
        return files;
    }

    // Commands the backend's engine began with this tag, from its log.
    int engineCommands(const std::string &tag) {
        // Sums over every engine log under the folder. A line counts only with both the tag and
        // the enter mark, so a command's other lines do not add to it; with no log yet the count
        // is 0.
        int n = 0;
        for (const auto &e : std::filesystem::recursive_directory_iterator(dir))
            if (e.path().filename() == "ScanEngineLog.txt") {
                std::ifstream in(e.path());
                for (std::string line; std::getline(in, line);)
                    n += line.find(tag) != std::string::npos &&
                         line.find("FE CMD Enter") != std::string::npos;
            }
        return n;
    }

    QStringList records() const {
        QFile f(tmp.path() + "/record");
        if (!f.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
    }

    // Declared first and so destroyed last: the folder stays until the backend object is gone.
    QTemporaryDir tmp;
    std::string dir, image;
    std::map<int64_t, QString> manifest;  // size -> sha256
    std::unique_ptr<Backend> backend;
    std::shared_ptr<sklink::Servant> ui;
    // Calls in order of arrival. The list only grows, so its size at one moment marks where later
    // reports begin.
    std::vector<std::pair<std::string, sklink::Args>> reports;
};

TEST_F(PreviewerBackend, AFoundJpegPreviewedCachedAndGuarded) {
    const int32_t id = mediumId();
    ASSERT_GT(id, 0);
    size_t from = reports.size();
    ASSERT_TRUE(
        backend->send("start_scan:type:proxy:", {Value(id), Value(int32_t(3)), Value(ui)}).ok());
    auto done = report("scan_complete:n_keys:", from, 180);
    ASSERT_TRUE(done);
    ASSERT_EQ((*done)[0].as_i32(), 0);
    std::shared_ptr<Node> jpeg;
    // Takes the first found file whose size equals a sample's; either of the two will do, since
    // the manifest gives the hash for that size.
    for (const NodeInfo &n : foundFiles())
        if (!jpeg && manifest.count(n.dsize)) jpeg = std::make_shared<Node>(n);
    ASSERT_TRUE(jpeg) << "no JPEG of the medium found";
    const int64_t keyref = jpeg->keyref();

    const QString linkDir = tmp.path() + "/link";
    QDir().mkpath(linkDir);
    chmod(QFile::encodeName(linkDir).constData(), 0700);
    // The setup holds plain pointers to the delegate and the cache, so both are declared before
    // the previewer and outlive it.
    Delegate delegate;
    SKFPCache cache;
    Previewer::Setup s;
    s.program = SKARVEL_BINARY_DIR "/tests/sktest_stub_previewer";
    s.arguments = {"--record", tmp.path() + "/record", "-linkdir", linkDir, "--recover"};
    s.registry = sklink::Registry(linkDir.toStdString());
    s.delegate = &delegate;
    s.cache = &cache;
    s.backend = backend.get();
    Previewer previewer(s);
    ASSERT_EQ(previewer.launch_and_connect(), 0);

    // The selection: the stand-in asks for the file, the backend recovers it,
    // and the copy it is given holds the medium's bytes.
    previewer.change_node_selection(jpeg, 1);
    // For keyref 12 the line would be "avail 12 0 /some/path"; the group captures the absolute
    // path of the copy.
    const QRegularExpression avail(QString("^avail %1 0 (/.+)$").arg(keyref));
    QString path;
    ASSERT_TRUE(wait_until(
        [&] {
            for (const QString &l : records())
                if (auto m = avail.match(l); m.hasMatch()) path = m.captured(1);
            return !path.isEmpty();
        },
        60000))
        << records().join('\n').toStdString();
    QFile copy(path);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly)) << path.toStdString();
    EXPECT_EQ(QString(QCryptographicHash::hash(copy.readAll(), QCryptographicHash::Sha256).toHex()),
              manifest[jpeg->dataSize()]);
    EXPECT_EQ(records().filter(QRegularExpression("^ask ")).size(), 1);
    EXPECT_EQ(cache.filePath(keyref), path);
    EXPECT_EQ(previewer.previewFiles().count(keyref), 1u);
    const std::string recoverTag = "-[ScanEngine recover_file_for_preview_async:]";
    ASSERT_EQ(engineCommands(recoverTag), 1);

    // Selected again, it is served from the cache: no request, no recovery.
    previewer.change_node_selection(nullptr, 0);
    const int before = int(records().size());
    previewer.change_node_selection(jpeg, 1);
    // 2216 is the size of the selection record. The path stands in the selection itself, so the
    // previewer has no need to ask for the file.
    const QString cached = QString("sel 1 2216 %1|%2").arg(jpeg->name(), path);
    ASSERT_TRUE(wait_until([&] { return records().mid(before).contains(cached); }, 5000))
        << records().mid(before).join('\n').toStdString();
    // The condition never holds, so this runs events for 300 ms: time for an unwanted request or
    // recovery to show before the counts are compared.
    wait_until([] { return false; }, 300);
    EXPECT_EQ(records().filter(QRegularExpression("^ask ")).size(), 1);
    EXPECT_EQ(engineCommands(recoverTag), 1);

    // Reads within the engine's limit reach it; one byte more does not.
    const std::string readTag = "-[ScanEngine file_data:offset:length:fork:]";
    const sklink::Result head = previewer.file_data(keyref, 0, 2, 0);
    ASSERT_TRUE(head.ok()) << head.message;
    // A JPEG file starts with the bytes ff d8.
    EXPECT_EQ(head.value.as_bytes(), (sklink::Bytes{0xff, 0xd8}));
    ASSERT_EQ(engineCommands(readTag), 1);
    EXPECT_FALSE(previewer.file_data(keyref, 0, Previewer::kMaxFileDataLength + 1, 0).ok());
    EXPECT_EQ(engineCommands(readTag), 1);

    // Another process's connection to the name is refused before any call.
    sklink::Options o;
    o.token = sklink::make_token();
    std::string why;
    // connect() blocks its caller, so it runs on a worker while this thread goes on serving
    // events. The lambda uses o, why and linkDir by reference; they are declared earlier and
    // outlive the future.
    auto stranger = std::async(std::launch::async, [&] {
        return sklink::Connection::connect("SkarvelPreviewer", sklink::Retry{}, o, &why,
                                           sklink::Registry(linkDir.toStdString()));
    });
    wait_until(
        [&] { return stranger.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
        15000);
    EXPECT_EQ(stranger.get(), nullptr);
    EXPECT_EQ(engineCommands(readTag), 1);
    EXPECT_EQ(engineCommands(recoverTag), 1);
}

}  // namespace
