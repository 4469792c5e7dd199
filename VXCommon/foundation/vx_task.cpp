#include "VXCommon/foundation/vx_task.h"

#include <QFile>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

extern char **environ;

namespace {

void closeFd(int &fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

}  // namespace

namespace VXTask {

bool runTaskAtPath(const QString &path, const QStringList &arguments, const QByteArray &input,
                   int *status, QByteArray *output, bool ignoreErrorOutput) {
    if (path.isEmpty()) return false;
    const QByteArray p = QFile::encodeName(path);
    if (access(p.constData(), X_OK) != 0) return false;

    std::vector<QByteArray> argBytes{p};
    for (const QString &a : arguments) argBytes.push_back(a.toUtf8());
    std::vector<char *> argv;
    for (QByteArray &a : argBytes) argv.push_back(a.data());
    argv.push_back(nullptr);

    int out[2] = {-1, -1}, in[2] = {-1, -1};
    if (pipe2(out, O_CLOEXEC) != 0) return false;
    const bool haveInput = pipe2(in, O_CLOEXEC) == 0;

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (haveInput) posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    if (ignoreErrorOutput)
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    else
        posix_spawn_file_actions_adddup2(&fa, out[1], 2);
    pid_t pid = -1;
    const int err = posix_spawn(&pid, p.constData(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    closeFd(out[1]);
    closeFd(in[0]);
    if (err != 0) {
        closeFd(out[0]);
        closeFd(in[1]);
        return false;
    }

    // Feed and drain together: neither side waits on the other's pipe.
    QByteArray collected;
    qsizetype fed = 0;
    if (haveInput && input.isEmpty()) closeFd(in[1]);
    if (in[1] >= 0) fcntl(in[1], F_SETFL, O_NONBLOCK);
    // A write into a closed pipe must not end this process: SIGPIPE is
    // blocked on this thread while feeding, and any it raised is taken back.
    sigset_t pipeSet, oldMask;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSet, &oldMask);
    bool brokenPipe = false;
    while (out[0] >= 0) {
        pollfd fds[2] = {{out[0], POLLIN, 0}, {in[1], POLLOUT, 0}};
        const int n = poll(fds, in[1] >= 0 ? 2 : 1, -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[0].revents) {
            char buf[65536];
            const ssize_t got = read(out[0], buf, sizeof buf);
            if (got > 0)
                collected.append(buf, got);
            else if (got == 0 || errno != EINTR)
                closeFd(out[0]);
        }
        if (in[1] >= 0 && fds[1].revents) {
            const ssize_t put = write(in[1], input.constData() + fed, size_t(input.size() - fed));
            if (put > 0) fed += put;
            if (put < 0 && errno == EPIPE) brokenPipe = true;
            // A program that stopped reading ends the input, not the run.
            if ((put < 0 && errno != EAGAIN && errno != EINTR) || fed == input.size() ||
                (fds[1].revents & (POLLERR | POLLHUP)))
                closeFd(in[1]);
        }
    }
    if (brokenPipe && !sigismember(&oldMask, SIGPIPE)) {
        const timespec zero{0, 0};
        while (sigtimedwait(&pipeSet, nullptr, &zero) == SIGPIPE) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
    closeFd(out[0]);
    closeFd(in[1]);
    int ws = 0;
    while (waitpid(pid, &ws, 0) < 0 && errno == EINTR) {
    }
    if (status) *status = WIFEXITED(ws) ? WEXITSTATUS(ws) : WIFSIGNALED(ws) ? WTERMSIG(ws) : -1;
    if (output) *output = collected;
    return true;
}

QByteArray outputDataForTaskAtPath(const QString &path, const QStringList &arguments,
                                   const QByteArray &input, bool ignoreErrorOutput) {
    QByteArray out;
    if (!runTaskAtPath(path, arguments, input, nullptr, &out, ignoreErrorOutput)) return QByteArray();
    if (out.isNull()) out = QByteArray("");
    return out;
}

QString outputStringForTaskAtPath(const QString &path, const QStringList &arguments,
                                  bool ignoreErrorOutput) {
    return QString::fromUtf8(outputDataForTaskAtPath(path, arguments, {}, ignoreErrorOutput));
}

}  // namespace VXTask
