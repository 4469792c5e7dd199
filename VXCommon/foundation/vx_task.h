// Running a program to its end with input and collected output.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace VXTask {

// Runs path (no search of PATH) with arguments; input goes to its standard
// input while its output is read, so a program that writes before it reads
// cannot stall either side. Standard error joins the output, or is dropped
// with ignoreErrorOutput. false when the program is missing, not executable
// or could not be started. status receives the exit code (the signal number
// for a program ended by a signal).
bool runTaskAtPath(const QString &path, const QStringList &arguments, const QByteArray &input,
                   int *status, QByteArray *output, bool ignoreErrorOutput = false);
// The output, or a null array when the program did not start.
QByteArray outputDataForTaskAtPath(const QString &path, const QStringList &arguments = {},
                                   const QByteArray &input = {}, bool ignoreErrorOutput = false);
// The output as UTF-8 text; "" when there is none or the program did not
// start.
QString outputStringForTaskAtPath(const QString &path, const QStringList &arguments = {},
                                  bool ignoreErrorOutput = false);

}  // namespace VXTask
