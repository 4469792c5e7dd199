// A stand-in for the application's side of the previewer link, for tests of
// SKFilePreview: serves "SkarvelPreviewer" in a private folder from this
// process's Qt event loop, records every call the previewer makes, one line
// each, and answers file_data:offset:length:fork: from two buffers.
#pragma once

#include "engine/include/helper_protocol_table.h"
#include "platform/link/connection.h"
#include "platform/link/protocol.h"
#include "platform/link/qt/qt_link.h"
#include "platform/link/registry.h"
#include "platform/link/server.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QProcess>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace sktest {

inline bool pump_until(const std::function<bool()> &pred, int ms = 15000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

class FakePreviewApp {
  public:
    explicit FakePreviewApp(std::string dir) : dir_(std::move(dir)) {}
    ~FakePreviewApp() { close(); }

    std::string token = sklink::make_token();
    std::vector<std::string> calls;
    QByteArray data, rsrc;
    int64_t failing_keyref = -1;  // file_data: of it fails
    std::shared_ptr<sklink::Proxy> previewer;

    // Registers the name for the token (and, when pid is set, that process
    // alone), served from this thread's Qt event loop, or by serve() when
    // qt_loop is false.
    bool registerName(pid_t pid = 0, bool qt_loop = true) {
        std::vector<sklink::Method> methods;
        for (const ScMethod &m : kUiProtocolForPreviewer)
            methods.push_back(
                {m.selector, m.args, m.oneway ? sklink::Kind::oneway : sklink::Kind::two_way});
        auto servant = std::make_shared<sklink::Servant>(
            sklink::Protocol("UiProtocolForPreviewer", std::move(methods)));
        servant->on("set_previewer_proxy:", [this](sklink::Invocation &call) {
            calls.push_back("set_previewer_proxy:");
            previewer = call.arg(0).as_proxy();
            std::vector<sklink::Method> served;
            for (const ScMethod &m : kPreviewerProtocol)
                served.push_back(
                    {m.selector, m.args, m.oneway ? sklink::Kind::oneway : sklink::Kind::two_way});
            if (previewer)
                previewer->set_protocol(std::make_shared<const sklink::Protocol>(
                    sklink::Protocol("PreviewerProtocol", std::move(served))));
            return sklink::Value();
        });
        for (const char *sel : {"recoverFileForPreviewAsync:", "doneWithPreviewFile:",
                                "begin_preview_for_keyref:", "previewModeChanged:"}) {
            const std::string s = sel;
            servant->on(s, [this, s](sklink::Invocation &call) {
                const sklink::Value &v = call.arg(0);
                calls.push_back(s + " " +
                                std::to_string(v.is(sklink::Value::Type::int32) ? v.as_i32()
                                                                                 : v.as_i64()));
                return sklink::Value();
            });
        }
        servant->on("quit", [this](sklink::Invocation &) {
            calls.push_back("quit");
            return sklink::Value();
        });
        servant->on("file_data:offset:length:fork:", [this](sklink::Invocation &call) {
            const int64_t offset = call.arg(1).as_i64();
            const int32_t length = call.arg(2).as_i32(), fork = call.arg(3).as_i32();
            calls.push_back("file_data " + std::to_string(call.arg(0).as_i64()) + " " +
                            std::to_string(offset) + " " + std::to_string(length) + " " +
                            std::to_string(fork));
            if (call.arg(0).as_i64() == failing_keyref) {
                call.fail("no such node");
                return sklink::Value();
            }
            const QByteArray b = (fork ? rsrc : data).mid(offset, length);
            return sklink::Value(sklink::Bytes(b.begin(), b.end()));
        });
        sklink::Options options;
        options.token = token;
        options.peer_pid = pid;
        std::string why;
        server_ = sklink::Server::register_name("SkarvelPreviewer", servant, options, &why,
                                                sklink::Registry(dir_));
        if (!server_) return false;
        if (qt_loop) link_ = std::make_unique<sklink::QtLink>(server_);
        return true;
    }

    // Serves the name on the calling thread until done() holds.
    bool serve(const std::function<bool()> &done, int ms = 15000) {
        return server_ && server_->run_until(done, std::chrono::milliseconds(ms));
    }

    bool has(const std::string &line) const {
        for (const std::string &c : calls)
            if (c == line) return true;
        return false;
    }

    void close() {
        previewer.reset();
        link_.reset();
        if (server_) server_->close();
        server_.reset();
    }

  private:
    std::string dir_;
    std::shared_ptr<sklink::Server> server_;
    std::unique_ptr<sklink::QtLink> link_;
};

// Starts the previewer with a token line on its standard input (none when
// token is empty: its input is closed at once).
inline QProcess *start_previewer(const QString &program, const std::string &dir,
                                 const std::string &token, QObject *parent = nullptr) {
    auto *p = new QProcess(parent);
    p->setProgram(program);
    p->setArguments({"-linkdir", QString::fromStdString(dir)});
    p->setProcessChannelMode(QProcess::SeparateChannels);
    p->start();
    if (!p->waitForStarted(10000)) return p;
    if (!token.empty()) p->write(QByteArray::fromStdString(token) + '\n');
    p->closeWriteChannel();
    return p;
}

}  // namespace sktest
