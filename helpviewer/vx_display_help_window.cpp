/*
 * Keeps the help window's geometry in the settings between runs and makes closing mean hiding.
 */
#include "helpviewer/vx_display_help_window.h"

#include <QCloseEvent>
#include <QSettings>
#include <QShortcut>

namespace {
const char kFrameKey[] = "HelpWindow";
}

VXDisplayHelpWindow::VXDisplayHelpWindow(QWidget *parent) : QWidget(parent, Qt::Window) {
    auto *close = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_W), this);
    close->setContext(Qt::WindowShortcut);
    connect(close, &QShortcut::activated, this, &QWidget::close);
}

void VXDisplayHelpWindow::restoreFrame() {
    // A default QSettings finds its store by the organization and application names, so main sets
    // them first. With nothing saved yet, the window keeps Qt's own placement.
    const QByteArray frame = QSettings().value(kFrameKey).toByteArray();
    if (!frame.isEmpty()) restoreGeometry(frame);
}

void VXDisplayHelpWindow::saveFrame() {
    QSettings().setValue(kFrameKey, saveGeometry());
}

void VXDisplayHelpWindow::closeEvent(QCloseEvent *event) {
    saveFrame();
    event->accept();  // hides the window; the program keeps serving
}
