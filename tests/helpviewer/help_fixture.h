// What the help viewer's tests share: a help book of their own (pages with
// anchors and titles, a page outside it and a link leading out), a link
// folder, and clients that present the token as the application does.
#pragma once

#include "platform/link/connection.h"
#include "platform/link/value.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <sys/wait.h>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <vector>

namespace sktest {

int help_client_main(int argc, char **argv);

// Serves the event loop until pred holds or the time is up.
inline bool wait_until(const std::function<bool()> &pred, int ms = 5000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

inline void write_file(const QString &path, const QByteArray &bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
}

// <tmp>/share/skarvel/help/{first,second}.html, <tmp>/outside.html and a
// symbolic link in the book that leads to it; <tmp>/link for the names.
struct HelpBook {
    QTemporaryDir tmp;
    QString root() const { return tmp.path() + "/share/skarvel"; }
    QString page(const char *name) const { return root() + "/help/" + name; }
    QString linkDir() const { return tmp.path() + "/link"; }
    std::string url(const char *name, const char *fragment = nullptr) const {
        QString u = "file://" + page(name);
        if (fragment) u += QString("#") + fragment;
        return u.toStdString();
    }

    HelpBook() {
        QByteArray filler;
        for (int i = 0; i < 200; i++)
            filler += "<p>Filler paragraph " + QByteArray::number(i) + ".</p>\n";
        write_file(page("first.html"),
                   "<html><head><title>Recovering deleted files</title></head><body>"
                   "<h1>Recovering deleted files</h1><p>Choose a drive and start a scan.</p>" +
                       filler +
                       "<h2><a name=\"results\"></a>Reading the results</h2>"
                       "<p>Marked files are recovered to the destination.</p>" +
                       filler + "</body></html>");
        write_file(page("second.html"),
                   "<html><head><title>Making a disk image</title></head><body>"
                   "<p>An image copies every readable block of the drive.</p></body></html>");
        write_file(page("untitled.html"), "<html><body><p>No title here.</p></body></html>");
        // Links and images of every kind: in the book, leaving it, on the web.
        write_file(page("links.html"),
                   "<html><head><title>Links</title></head><body>"
                   "<img src=\"inside.png\"><img src=\"../../../outside.png\">"
                   "<p><a href=\"second.html\">next</a> <a href=\"../../../outside.html\">out</a>"
                   " <a href=\"https://help.invalid/more\">web</a></p></body></html>");
        QImage dot(4, 4, QImage::Format_RGB32);
        dot.fill(Qt::red);
        dot.save(page("inside.png"));
        dot.save(tmp.path() + "/outside.png");
        write_file(tmp.path() + "/outside.html",
                   "<html><head><title>Outside</title></head><body>Not help.</body></html>");
        QFile::link(tmp.path() + "/outside.html", page("leave.html"));
        QDir().mkpath(linkDir());
        chmod(QFile::encodeName(linkDir()).constData(), 0700);
    }
};

// A client of the viewer in this process: it connects on a worker thread
// (the handshake waits for the viewer, which this thread's loop serves).
struct HelpClient {
    std::shared_ptr<sklink::Connection> conn;
    std::shared_ptr<sklink::Proxy> viewer;
    std::string why;

    bool connect(const QString &linkDir, const std::string &token) {
        sklink::Options o;
        o.token = token;
        o.reply_timeout = std::chrono::seconds(10);
        const std::string dir = linkDir.toStdString();
        auto f = std::async(std::launch::async, [&] {
            return sklink::Connection::connect(
                "SKHelpViewer", sklink::Retry{std::chrono::milliseconds(50), 100, {}}, o, &why,
                sklink::Registry(dir));
        });
        wait_until([&] { return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                   15000);
        conn = f.get();
        if (!conn) return false;
        viewer = conn->root_proxy();
        return true;
    }
    bool show(sklink::Value v) { return viewer->send("showURL:", {std::move(v)}).ok(); }
};

}  // namespace sktest
