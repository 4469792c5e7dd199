// Shared pieces of the web features' tests: a settings store in a fresh
// folder, a fetcher that counts what is asked of it (and answers nothing),
// and serving the main thread's events until something happened.
#pragma once

#include "gui/settings/sk_user_defaults.h"
#include "gui/web/web_fetcher.h"
#include "tests/support/temp_files.h"

#include <QCoreApplication>
#include <QThread>

#include <chrono>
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

}  // namespace webtest
