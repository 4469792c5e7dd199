/*
 * Checks a web address, starts the desktop's opener as a child process and reports later failure
 * through the fallback. open returns before the outcome is known, so true means only that the
 * address was accepted.
 */
#include "gui/shell/web/url_opener.h"

#include "VXCommon/foundation/vx_cfuncs.h"

#include <QProcess>
#include <QStandardPaths>

#include <memory>

SKURLOpener::SKURLOpener(QObject *parent) : QObject(parent) {}

bool SKURLOpener::open(const QUrl &url) {
    if (!url.isValid() || url.host().isEmpty() ||
        (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http")))
        return false;
    const QString program =
        program_.contains('/') ? program_ : QStandardPaths::findExecutable(program_);
    if (program.isEmpty()) {
        fallBack(url);
        return true;
    }
    // The opener may run as long as the browser it started: its answer is
    // awaited without blocking, and a failure shows the page here instead.
    auto *p = new QProcess(this);
    p->setProgram(program);
    // The address is one argument and no shell is involved, so "&" in a query needs no quoting.
    p->setArguments({url.toString(QUrl::FullyEncoded)});
    p->setStandardInputFile(QProcess::nullDevice());
    p->setProcessChannelMode(QProcess::ForwardedChannels);
    ++running_;
    // Both handlers hold copies of end; the shared flag lets only the first one lower running_ and
    // fall back.
    auto ended = std::make_shared<bool>(false);
    auto end = [this, p, url, ended](bool failed) {
        if (*ended) return;
        *ended = true;
        --running_;
        if (failed) fallBack(url);
        p->deleteLater();
    };
    connect(p, &QProcess::errorOccurred, this, [end](QProcess::ProcessError e) {
        // A process that failed to start sends no finished signal; a crash does, and is handled
        // there.
        if (e == QProcess::FailedToStart) end(true);
    });
    connect(p, &QProcess::finished, this, [end](int code, QProcess::ExitStatus status) {
        end(status != QProcess::NormalExit || code != 0);
    });
    p->start();
    return true;
}

void SKURLOpener::fallBack(const QUrl &url) {
    VXLog("No browser opened the page; it goes to the help viewer");
    if (fallback_) fallback_(url);
}
