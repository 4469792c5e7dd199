// Shared pieces of the web features' tests: a settings store in a fresh
// folder, a fetcher that counts what is asked of it (and answers nothing),
// serving the main thread's events until something happened, and a fake
// desktop opener ("xdg-open") put first on PATH.
#pragma once

#include "gui/core/store/sk_user_defaults.h"
#include "gui/shell/web/web_fetcher.h"
#include "tests/support/temp_files.h"

#include <QCoreApplication>
#include <QFile>
#include <QStringList>
#include <QThread>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>

namespace webtest {

struct Store {
    sktest::TempDir dir{"skweb"};
    std::unique_ptr<SKUserDefaults> store;
    Store() {
        SKUserDefaults::Setup s;
        s.systemFile = QString::fromStdString((dir.path() / "Skarvel.conf").string());
        store = std::make_unique<SKUserDefaults>(s);
    }
    SKUserDefaults *get() { return store.get(); }
};

class CountingFetcher : public SKWebFetcher {
  public:
    int requests = 0;
    void get(const QUrl &, int, QObject *, Done) override { requests++; }
};

inline bool serveUntil(const std::function<bool()> &done, double seconds = 15) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

// Serves events for the whole time.
inline void serveFor(double seconds) {
    serveUntil([] { return false; }, seconds);
}

// PATH for the object's life.
class PathOverride {
  public:
    explicit PathOverride(const std::string &path) : saved_(getenv("PATH") ? getenv("PATH") : "") {
        setenv("PATH", path.c_str(), 1);
    }
    ~PathOverride() { setenv("PATH", saved_.c_str(), 1); }

  private:
    std::string saved_;
};

struct FakeOpener {
    sktest::TempDir dir{"skopen"};
    std::filesystem::path bin = dir.path() / "bin", record = dir.path() / "record";
    // Records its argument count and first argument, one line a call, and
    // ends with exitCode (< 0: killed by a signal); with missing there is
    // no opener at all.
    explicit FakeOpener(int exitCode, bool missing = false) {
        std::filesystem::create_directories(bin);
        if (missing) return;
        const std::filesystem::path script = bin / "xdg-open";
        QFile f(QString::fromStdString(script.string()));
        f.open(QIODevice::WriteOnly);
        f.write("#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" >> '" + QByteArray(record.c_str()) +
                "'\n" + (exitCode < 0 ? QByteArray("kill -9 $$\n") : "exit " + QByteArray::number(exitCode) + "\n"));
        f.close();
        chmod(script.c_str(), 0755);
    }
    QStringList calls() const {
        return QString::fromStdString(sktest::read_file(record)).split('\n', Qt::SkipEmptyParts);
    }
};

}  // namespace webtest
