/*
 * Starts a child process and passes it a token on standard input rather than among its arguments,
 * blocking at each step so that the caller gets either a process that was sent the token or
 * nullptr.
 */
#include "gui/core/helpers/sk_launch_app.h"

#include "VXCommon/foundation/vx_cfuncs.h"

#include <QProcess>

namespace SKLaunchApp {

QProcess *launchApp(const QString &program, const std::string &token, const QStringList &arguments,
                    QObject *parent) {
    auto *process = new QProcess(parent);
    process->setProgram(program);
    process->setArguments(arguments);
    // The helper's output goes where ours goes; only its input is ours.
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    process->start();
    if (!process->waitForStarted(10000)) {
        VXLog("Couldn't start %s: %s", program.toUtf8().constData(),
              process->errorString().toUtf8().constData());
        delete process;
        return nullptr;
    }
    const QByteArray line = QByteArray::fromStdString(token) + '\n';
    // QProcess buffers writes, so the token is pushed out here without relying on an event loop.
    // The wait is skipped when nothing is left to write, because waitForBytesWritten then returns
    // false.
    if (process->write(line) != line.size() ||
        (process->bytesToWrite() > 0 && !process->waitForBytesWritten(5000))) {
        VXLog("Couldn't hand the token to %s", program.toUtf8().constData());
        process->kill();
        process->waitForFinished(5000);
        delete process;
        return nullptr;
    }
    process->closeWriteChannel();
    return process;
}

}  // namespace SKLaunchApp
