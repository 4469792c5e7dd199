// Starting a helper program: lib/skarvel/Helpers/<name> as a child whose
// standard input carries the per-launch token its link requires.
#pragma once

#include <QString>
#include <QStringList>

#include <string>

class QObject;
class QProcess;

namespace SKLaunchApp {
// Starts program with arguments and writes the token and a newline to its
// standard input, which is then closed. The process (owned by parent), or
// nullptr when it could not be started or took no token.
QProcess *launchApp(const QString &program, const std::string &token,
                    const QStringList &arguments = {}, QObject *parent = nullptr);
}  // namespace SKLaunchApp
