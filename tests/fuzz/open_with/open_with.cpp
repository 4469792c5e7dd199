// A desktop entry and a mimeapps.list of any bytes, as found in the user's
// data folders, read for "Open With": the input is both the entry of the
// only installed application and the association list. An application read
// has a name and an Exec line; its argument list starts with an absolute
// program and carries the file (whole, where the line has a field code of
// its own); the applications offered for a type are unique, the default
// not among the others.
#include "gui/results/recovery/open_with.h"
#include "tests/fuzz/support/scratch_dir.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <cstdint>
#include <cstdlib>

namespace {

void put(const QString &path, const uint8_t *data, size_t size) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) abort();
    f.write(reinterpret_cast<const char *>(data), qint64(size));
}

struct Home {
    QString root, desktop, list;
    Home() {
        root = QString::fromStdString(fuzz_scratch_dir("open_with"));
        QDir().mkpath(root + "/data/applications");
        QDir().mkpath(root + "/config");
        qputenv("XDG_DATA_HOME", (root + "/data").toUtf8());
        qputenv("XDG_DATA_DIRS", (root + "/none").toUtf8());
        qputenv("XDG_CONFIG_HOME", (root + "/config").toUtf8());
        qputenv("XDG_CONFIG_DIRS", (root + "/none").toUtf8());
        desktop = root + "/data/applications/fuzz.desktop";
        list = root + "/config/mimeapps.list";
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const Home home;
    if (size > (64u << 10)) return 0;
    put(home.desktop, data, size);
    put(home.list, data, size);
    const QString file = "/recovered/a b/%f 100%.jpg";

    const auto app = SKOpenWith::applicationAt(home.desktop);
    if (app) {
        if (app->name.isEmpty() || app->exec.isEmpty() || app->id != "fuzz.desktop") abort();
        if (const auto argv = SKOpenWith::argvFor(*app, file)) {
            if (argv->isEmpty() || !QDir::isAbsolutePath(argv->first()) ||
                !QFileInfo(argv->first()).isExecutable())
                abort();
            bool carried = false;
            for (int i = 1; i < argv->size(); i++) carried = carried || (*argv)[i].contains(file);
            if (!carried) abort();
        }
    }

    const SKApplicationsForFile offered = SKOpenWith::applicationsForName("photo.jpg");
    QSet<QString> ids;
    for (const SKDesktopApplication &a : offered.others) {
        if (ids.contains(a.id) || a.name.isEmpty() || a.exec.isEmpty()) abort();
        ids.insert(a.id);
        if (offered.defaultApplication && offered.defaultApplication->id == a.id) abort();
    }
    return 0;
}
