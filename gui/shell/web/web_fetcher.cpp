#include "gui/shell/web/web_fetcher.h"

#include "VXCommon/net/vx_http.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include <memory>

namespace {
SKWebFetcher *g_installed = nullptr;
}

SKWebFetcher::~SKWebFetcher() = default;

SKWebFetcher *SKWebFetcher::shared() {
    static SKHttpFetcher http;
    return g_installed ? g_installed : &http;
}

void SKWebFetcher::setShared(SKWebFetcher *fetcher) {
    g_installed = fetcher;
}

void SKHttpFetcher::get(const QUrl &url, int timeoutSeconds, QObject *context, Done done) {
    VX::net::http::request r;
    r.uri = url.toString(QUrl::FullyEncoded).toStdString();
    r.timeout = timeoutSeconds;
    // The pointer is only read on the context's thread, where it was made.
    auto target = std::make_shared<QPointer<QObject>>(context);
    VX::net::http::get_async(r, [target, done = std::move(done)](
                                    const VX::net::completion_response &resp,
                                    const std::error_code &ec) {
        SKWebReply reply;
        reply.transportFailed = bool(ec);
        reply.status = resp.status();
        if (resp.body()) reply.body = QByteArray::fromStdString(*resp.body());
        // The receiver may be gone already: post to the application object,
        // which outlives every request, and check the target there.
        QObject *app = QCoreApplication::instance();
        if (!app) return;
        QMetaObject::invokeMethod(
            app,
            [target, done, reply] {
                if (*target) done(reply);
            },
            Qt::QueuedConnection);
    });
}
