/*
 * Collects the engine's texts in one shared list and keeps the newest error apart from it. Errors
 * and anomalous conditions go to the log and through add(), reports to the log only.
 */
#include "gui/core/backend/engine_messages.h"

#include "VXCommon/foundation/vx_cfuncs.h"

namespace {

QString one_line(QString s) {
    s.replace('\r', ' ').replace('\n', ' ');
    return s.trimmed();
}

}  // namespace

SKEngineMessages *SKEngineMessages::shared() {
    static SKEngineMessages *messages = new SKEngineMessages;
    return messages;
}

void SKEngineMessages::add(const QString &line) {
    lines_ << line;
    // Drops from the front: at 2001 lines the oldest one goes.
    if (lines_.size() > kKeptLines) lines_.erase(lines_.begin(), lines_.begin() + (lines_.size() - kKeptLines));
    emit linesChanged();
}

void SKEngineMessages::error(const QString &text) {
    VXLog("Engine error: %s", text.toUtf8().constData());
    add(text);
    // Set after add() has emitted linesChanged, so a directly connected listener of that signal
    // still sees the previous error.
    latest_ = one_line(text);
    emit errorReceived(latest_);
}

void SKEngineMessages::anomalousConditions(const QString &text) {
    VXLog("Engine anomalous conditions: %s", text.toUtf8().constData());
    add(text);
}

void SKEngineMessages::report(const QString &text, int level) {
    VXLog("Engine report (%d): %s", level, text.toUtf8().constData());
}

QString SKEngineMessages::text() const { return lines_.join('\n'); }

void SKEngineMessages::clear() {
    lines_.clear();
    latest_.clear();
    emit linesChanged();
}
