// The results outline against the real SKBackend over the real link, after
// a Quick Scan of an HFS+ image holding one folder of 300,000 empty files
// and 100,000 more in nested folders: time to the root's first rows, to the
// big folder's first rows and to all of them, the longest main-thread stall
// while scrolling it top to bottom (a 5 ms timer's lateness), a name sort
// of the whole folder, and the memory added. The same run times a
// QFileSystemModel over a tmpfs folder of as many empty files to its
// directoryLoaded. Run under an X server (tests/support/with_xvfb.sh):
//
//   bench_results_tree [--files N] [--nested N] [--work DIR] [--tmpfs DIR] [--compare 0|1]
//
// A --work folder keeps its image for the next run (delete it when done).
#include "engine/include/dev_info.h"
#include "engine/include/node_info.h"
#include "engine/include/sc_protocol_table.h"
#include "gui/core/backend/backend.h"
#include "gui/core/backend/waits.h"
#include "gui/results/tree/backend_node_info_service.h"
#include "gui/results/tree/cat_item_tree_model.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileSystemModel>
#include <QScrollBar>
#include <QTimer>
#include <QTreeView>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace {

using sklink::Value;

// The second field of statm is the resident set in pages, so 2560 pages of 4096 bytes give 2560 *
// 4 = 10240 KiB. A file that can't be opened or parsed gives 0.
long rss_kib() {
    long pages = 0, resident = 0;
    if (FILE *f = fopen("/proc/self/statm", "r")) {
        if (fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// The sense is turned round: wait_while goes on as long as its condition holds, so cond is
// negated. The callers below ignore the result and look at the state they waited for instead.
bool until(const std::function<bool()> &cond, double seconds) {
    return SKApplication::wait_while([&] { return !cond(); }, seconds);
}

// Runs a program without a shell or a PATH search, so argv[0] must be a full path. Returns its
// exit status, 127 when it could not be executed, or -1 when the fork or the wait failed or a
// signal ended it.
int run(const std::vector<std::string> &argv) {
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char *> a;
        for (const std::string &s : argv) a.push_back(const_cast<char *>(s.c_str()));
        a.push_back(nullptr);
        execv(a[0], a.data());
        // _exit and not exit: the child shares copies of the parent's stdio buffers and exit
        // handlers, which must not run twice.
        _exit(127);
    }
    int st = 0;
    if (pid < 0 || waitpid(pid, &st, 0) < 0) return -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

struct Seen {
    std::vector<DevInfo> devices;
    // 99 stands for "no scan_complete yet"; main waits for it to change.
    int32_t scan_status = 99;
};

// Declares each method of kUiProtocol on a servant and gives them one common handler that records
// what main needs. The handler keeps the raw pointers, so seen and b must outlive the calls made
// to it.
std::shared_ptr<sklink::Servant> receiver(Seen *seen, Backend *b) {
    std::vector<sklink::Method> methods;
    for (const ScMethod &m : kUiProtocol)
        methods.push_back(
            {m.selector, m.args, m.oneway ? sklink::Kind::oneway : sklink::Kind::two_way});
    auto s = std::make_shared<sklink::Servant>(sklink::Protocol("UiProtocol", std::move(methods)));
    for (const ScMethod &m : kUiProtocol)
        s->on(m.selector, [seen, b](sklink::Invocation &c) {
            if (c.selector() == "add_device:") {
                const sklink::Bytes &bytes = c.arg(0).as_bytes();
                DevInfo d{};
                if (bytes.size() == sizeof d) memcpy(&d, bytes.data(), sizeof d);
                seen->devices.push_back(d);
                // A record with media_id 0 and an empty name describes no device; it is answered
                // by marking the command as done.
                if (d.media_id == 0 && d.name[0] == 0) b->command_done();
            }
            if (c.selector() == "scan_complete:n_keys:") seen->scan_status = c.arg(0).as_i32();
            return Value();
        });
    return s;
}

// The child of parent named name, or an invalid index.
QModelIndex child_named(const CatItemTreeModel &m, const QModelIndex &parent, const QString &name) {
    // Only rows already loaded into the model can be found, so callers wait for a level's rows
    // first.
    for (int r = 0; r < m.rowCount(parent); r++)
        if (m.data(m.index(r, 0, parent)).toString() == name) return m.index(r, 0, parent);
    return {};
}

double ms(const QElapsedTimer &t) {
    return double(t.nsecsElapsed()) / 1e6;
}

}  // namespace

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    long files = 300000, nested = 100000;
    std::string work, tmpfs = "/dev/shm";
    bool compare = true;
    // Options are read strictly as name and value pairs; an unknown name is skipped together with
    // its value, and a last name without a value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string k = argv[i];
        if (k == "--files") files = atol(argv[i + 1]);
        if (k == "--nested") nested = atol(argv[i + 1]);
        if (k == "--work") work = argv[i + 1];
        if (k == "--tmpfs") tmpfs = argv[i + 1];
        if (k == "--compare") compare = atoi(argv[i + 1]) != 0;
    }
    // Stays empty when --work was given; that is what later decides whether the image is reused
    // and whether the folder is removed at the end.
    std::string made_work;
    if (work.empty()) {
        char tmpl[] = "/tmp/skbench-tree-XXXXXX";
        if (!mkdtemp(tmpl)) return perror("mkdtemp"), 1;
        work = made_work = tmpl;
    }
    const std::string image = work + "/tree.img";
    // A given work folder keeps its image for the next run.
    const bool have_image = !made_work.empty() ? false : std::filesystem::exists(image);
    if (!have_image) {
        // The stream lives only in this block, so the description is flushed and closed before the
        // builder reads it.
        std::ofstream d(work + "/tree.json");
        d << R"({"volume": {"name": "Bench", "size": "2G", "node_sizes": {"catalog": 32768}},)"
          << R"( "entries": [{"path": "Big", "type": "folder"})";
        char name[64];
        for (long i = 0; i < files; i++) {
            // The step 7919 is prime, so the names come out shuffled yet distinct as long as files
            // is not a multiple of it: with 300000 files, i = 1 gives 007919 and i = 38 gives
            // 300922 % 300000 = 000922.
            snprintf(name, sizeof name, "Big/file %06ld", (i * 7919) % files);
            d << ",{\"path\":\"" << name << "\"}";
        }
        for (long i = 0; i < nested; i++) {
            // A hundred files to each e folder and ten e folders to each d folder: i = 12345 gives
            // Nest/d012/e03/f12345.
            snprintf(name, sizeof name, "Nest/d%03ld/e%02ld/f%ld", i / 1000, (i / 100) % 10, i);
            d << ",{\"path\":\"" << name << "\"}";
        }
        d << "]}";
    }
    QElapsedTimer build;
    build.start();
    if (!have_image && run({"/usr/bin/python3", SKARVEL_SOURCE_DIR "/tests/fixtures/hfsplus/build_image.py",
             work + "/tree.json", image, "--manifest", work + "/manifest.json"}) != 0)
        return fprintf(stderr, "the image builder failed\n"), 1;
    printf("image: %ld + %ld files built in %.1f s\n", files, nested, ms(build) / 1000);

    BackendSettings s;
    s.path = SKARVEL_BINARY_DIR "/stage/lib/skarvel/Helpers/SKBackend";
    // The process id keeps the names of two runs at the same time apart.
    s.uiName = QString("skbench.tree.%1").arg(getpid());
    QDir(QString::fromStdString(work)).mkpath("home");
    s.userHome = QString::fromStdString(work + "/home");
    s.workspaceName = "WS";
    s.workspace = QString::fromStdString(work);
    s.arguments = {"Skarvel"};
    Backend b(s);
    // One record for each receiver, so that the device list and the scan's status are read from
    // the calls meant for them.
    Seen ui, list, scan;
    auto ui_r = receiver(&ui, &b), list_r = receiver(&list, &b), scan_r = receiver(&scan, &b);
    if (!b.start(false, ui_r)) return fprintf(stderr, "SKBackend did not start\n"), 1;
    b.sendInt("add_file_scan_target:", {Value(image)});
    b.send("refresh_device_list_async:", {Value(list_r)});
    b.send("fetch_devices:", {Value(list_r)});
    until([&] { return !b.pending(); }, 60);
    int32_t id = 0;
    for (const DevInfo &d : list.devices)
        if (image == d.file) id = d.media_id;
    QElapsedTimer qs;
    qs.start();
    b.send("start_scan:type:proxy:", {Value(id), Value(int32_t(1)), Value(scan_r)});
    // A scan that does not finish in time leaves the status at 99, which the test below turns into
    // a failure.
    until([&] { return scan.scan_status != 99 && !b.pending(); }, 1200);
    printf("Quick Scan: status %d in %.1f s\n", scan.scan_status, ms(qs) / 1000);
    if (scan.scan_status != 0) return 1;

    // The engine's side alone: the whole listing, then pages, by keyref.
    int64_t big_keyref = 0;
    {
        // A breadth-first search from keyref -2 that stops at Big or after 50 nodes. Nest is never
        // queued, or its many subfolders could use up that limit. The list grows while it is
        // walked, hence the index and not an iterator.
        std::vector<int64_t> todo{-2};
        for (size_t i = 0; i < todo.size() && i < 50 && !big_keyref; i++) {
            const sklink::Bytes kids = b.send("node_children_info:", {Value(todo[i])}).value.as_bytes();
            // The reply is NodeInfo records packed end to end; each is copied out because the
            // bytes need not be aligned for the struct.
            for (size_t o = 0; o + sizeof(NodeInfo) <= kids.size(); o += sizeof(NodeInfo)) {
                NodeInfo ni;
                memcpy(&ni, kids.data() + o, sizeof ni);
                if (strncmp(ni.name, "Big", sizeof ni.name) == 0) big_keyref = ni.keyref;
                else if ((ni.flags & NI_FOLDER) && strncmp(ni.name, "Nest", sizeof ni.name) != 0)
                    todo.push_back(ni.keyref);
            }
        }
    }
    {
        BackendNodeInfoService raw(&b, [&] { return !b.pending(); });
        // Times one page from the request to an idle link. The callback writes to the local done,
        // so the wait covers both the callback and the link.
        auto page = [&](int32_t start, int32_t count) {
            QElapsedTimer pt;
            pt.start();
            bool done = false;
            raw.start_node_children_page(big_keyref, start, count,
                                         [&](const QByteArray &, int32_t) { done = true; });
            until([&] { return done && !b.pending(); }, 120);
            return ms(pt);
        };
        QElapsedTimer lt;
        lt.start();
        const size_t whole = b.send("node_children_info:", {Value(big_keyref)}).value.as_bytes().size();
        const double listing = ms(lt);
        // Three pages back to back, covering rows 0 to 4499; the last two are of equal size and
        // can be compared with each other.
        const double first = page(0, 500), next = page(500, 2000), again = page(2500, 2000);
        printf("engine: whole listing of Big %.1f ms (%zu bytes); pages (0,500) %.1f ms,"
               " (500,2000) %.1f ms, (2500,2000) %.1f ms\n",
               listing, whole, first, next, again);
    }

    // Taken before the model and the view exist and compared with rss1, read once Big has loaded,
    // so neither the scrolling nor the sort counts. It covers this process alone, not SKBackend's.
    const long rss0 = rss_kib();
    BackendNodeInfoService service(&b, [&] { return !b.pending(); });
    // The loader and the refresher share one request queue, so requests.busy() speaks for both.
    // Each object points to those made before it, so the order of declaration must stay.
    NodeInfoRequests requests(&service);
    CatItemRefresher refresher(&requests);
    CatItemChildrenLoader loader(&requests);
    CatItemTreeModel model(&loader, &refresher);
    QTreeView view;
    // Lets the view take one row's height for the rest instead of measuring each row.
    view.setUniformRowHeights(true);
    view.resize(900, 700);
    view.show();
    view.setModel(&model);

    QElapsedTimer t;
    t.start();
    model.setTopLevelItem(CatItem::make());
    until([&] { return model.rowCount() > 0; }, 30);
    const double root_first = ms(t);
    // Down to "Big": expanding each level as a user would.
    QModelIndex at;
    // An invalid index stands for the top level. Each pass either finds Big or opens the first
    // folder with children other than Nest and waits for its rows, since the next pass can search
    // only what is loaded.
    for (int level = 0; level < 6; level++) {
        QModelIndex big = child_named(model, at, "Big");
        if (big.isValid()) {
            at = big;
            break;
        }
        // The first folder of this level is the scan, the volume, its root...
        QModelIndex next;
        for (int r = 0; r < model.rowCount(at) && !next.isValid(); r++) {
            const QModelIndex c = model.index(r, 0, at);
            if (model.itemForIndex(c)->is_dir() && model.itemForIndex(c)->n_children() > 0 &&
                model.data(c).toString() != "Nest")
                next = c;
        }
        if (!next.isValid()) break;
        view.expand(next);
        until([&] { return model.rowCount(next) > 0 && !requests.busy(); }, 60);
        at = next;
    }
    if (model.data(at).toString() != "Big") return fprintf(stderr, "no folder Big\n"), 1;
    const CatItem *big = model.itemForIndex(at);
    // The clock runs on through both waits, so big_all includes big_first.
    t.restart();
    view.expand(at);
    until([&] { return model.rowCount(at) > 0; }, 60);
    const double big_first = ms(t);
    until([&] { return !loader.isLoadingChildrenForItem(big); }, 600);
    const double big_all = ms(t);
    const int rows = model.rowCount(at);
    const long rss1 = rss_kib();

    // Scrolling from top to bottom while a 5 ms timer measures lateness.
    view.scrollTo(model.index(0, 0, at), QAbstractItemView::PositionAtTop);
    QElapsedTimer tick;
    double worst = 0;
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        // The timer can fire only when the event loop runs, so a gap of 47 ms between two ticks
        // means the main thread was held up for about 42 ms.
        worst = std::max(worst, ms(tick) - 5.0);
        tick.restart();
    });
    tick.start();
    timer.start(5);
    QScrollBar *bar = view.verticalScrollBar();
    QElapsedTimer scroll;
    scroll.start();
    // The maximum is read anew on each pass, as the layout may change it while events are handled.
    while (bar->value() < bar->maximum()) {
        bar->setValue(bar->value() + bar->pageStep());
        // Lets painting, replies and the timer run between steps; without it the whole loop would
        // count as a single stall.
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    // Refreshes queued by the scrolling are waited for with the timer still running, so they count
    // in both the scroll time and the longest stall.
    until([&] { return refresher.queuedBatches() == 0 && !requests.busy(); }, 30);
    timer.stop();
    const double scroll_ms = ms(scroll);

    t.restart();
    model.sort(CatItemTreeModel::NameColumn, Qt::AscendingOrder);
    // Handles the events the sort left pending, so that they are part of its time.
    QApplication::processEvents();
    const double sort_ms = ms(t);

    printf("outline: root first rows %.1f ms; Big (%d rows) first rows %.1f ms, all %.1f ms\n",
           root_first, rows, big_first, big_all);
    printf("outline: scroll top to bottom %.0f ms, longest stall %.1f ms; name sort %.1f ms;"
           " memory added %.1f MiB\n",
           scroll_ms, worst, sort_ms, double(rss1 - rss0) / 1024);
    view.setModel(nullptr);
    b.quit(0);

    if (!compare) return 0;
    // The same number of empty files in a tmpfs folder under QFileSystemModel.
    char tmpl[256];
    snprintf(tmpl, sizeof tmpl, "%s/skbench-fs-XXXXXX", tmpfs.c_str());
    if (!mkdtemp(tmpl)) return perror("mkdtemp tmpfs"), 1;
    const std::string fsdir = tmpl;
    char name[64];
    for (long i = 0; i < files; i++) {
        snprintf(name, sizeof name, "/file %06ld", i);
        const int fd = open((fsdir + name).c_str(), O_CREAT | O_EXCL | O_NOFOLLOW | O_WRONLY | O_CLOEXEC, 0600);
        if (fd >= 0) close(fd);
    }
    QFileSystemModel fsm;
    QTreeView fsview;
    fsview.resize(900, 700);
    fsview.show();
    fsview.setModel(&fsm);
    bool loaded = false;
    const QString qdir = QString::fromStdString(fsdir);
    // The signal is connected before the root path is set, so it can't be missed, and once the
    // folder was reported loaded stays true whatever other folders follow.
    QObject::connect(&fsm, &QFileSystemModel::directoryLoaded,
                     [&](const QString &p) { loaded = loaded || p == qdir; });
    t.restart();
    fsview.setRootIndex(fsm.setRootPath(qdir));
    until([&] { return loaded; }, 600);
    const double fs_loaded = ms(t);
    // The signal and the row count are waited for separately; both times start from the same
    // restart.
    until([&] { return fsm.rowCount(fsview.rootIndex()) >= files; }, 600);
    const double fs_all = ms(t);
    printf("QFileSystemModel: directoryLoaded %.1f ms, all %ld rows %.1f ms\n", fs_loaded, files,
           fs_all);
    // Below 1 the outline was faster: 120 ms against 480 ms gives 0.250.
    printf("ratios (outline / QFileSystemModel): first rows %.3f, all rows %.3f\n",
           big_first / fs_loaded, big_all / fs_all);
    std::filesystem::remove_all(fsdir);
    // Only a temporary folder made by this run goes; one given with --work stays with its image.
    if (!made_work.empty()) std::filesystem::remove_all(made_work);
    return 0;
}
