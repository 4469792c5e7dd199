// Skarvel: the application's main window, its delegate and the backend it
// starts.
#include "gui/shell/app/widgets/application_controller.h"
#include "gui/core/store/widgets/sk_controls_settings.h"

#include <QApplication>
#include <QGuiApplication>

// Starts the application and runs its event loop, or exits with 0 when the controller declines to
// launch. The names are set before settings and controller, which may look them up; the controller
// is destroyed before the QApplication.
int main(int argc, char **argv) {
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName("Skarvel");
    QCoreApplication::setOrganizationName("Skarvel");
    SKInstallControlsSettings();
    SKApplicationController::Hooks hooks;
    hooks.controlHeld = [] {
        return QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ControlModifier);
    };
    SKApplicationController controller({}, hooks);
    if (!controller.applicationDidFinishLaunching()) return 0;
    return app.exec();
}
