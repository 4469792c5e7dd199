// Skarvel: the application's main window, its delegate and the backend it
// starts.
#include "gui/core/store/widgets/sk_controls_settings.h"
#include "gui/shell/app/widgets/application_controller.h"
#include "platform/cli/standard_options.h"

#include <QApplication>
#include <QGuiApplication>

int main(int argc, char **argv) {
    const CliProgram program{"Skarvel", "Skarvel\n\nRecovers lost and deleted files from drives, partitions, RAID sets and disk\nimages (File > Add File as Scan Target...).\n\n  --help     this text\n  --version  the version"};
    if (const int rc = cli_standard_options(argc, argv, program); rc >= 0) return rc;
    if (const int rc = cli_require_display(program); rc >= 0) return rc;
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
