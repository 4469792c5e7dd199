/*
 * Holds the installed delegate for the rest of the application and words the write precheck codes
 * for the user. The pointer is not owned: installing another delegate doesn't delete the previous
 * one.
 */
#include "gui/core/base/app_delegate.h"

#include "VXCommon/foundation/vx_cfuncs.h"

namespace {
SKAppDelegate *g_delegate = nullptr;
}

SKAppDelegate::~SKAppDelegate() {
    // A delegate that was already replaced must not clear its successor's registration.
    if (g_delegate == this) g_delegate = nullptr;
}

SKAppDelegate *SKAppDelegate::shared() {
    return g_delegate;
}

void SKAppDelegate::setShared(SKAppDelegate *delegate) {
    g_delegate = delegate;
}

QString SKAppDelegate::write_check_string(int code) const {
    QString text;
    switch (code) {
        case 0:
            return QString();
        case 1:
            text = VXLocalizedString("The location is invalid or inaccessible.");
            break;
        case 2:
            text = VXLocalizedString("The location is in a Skarvel temporary storage directory.");
            break;
        case 3:
            text = VXLocalizedString(
                "The location is not a writeable folder, or you do not have adequate permission.");
            break;
        case 4:
            text = VXLocalizedString("The location is the same file as the source.");
            break;
        case 5:
            text = VXLocalizedString("The location is on the same volume as the source.");
            break;
        case 6:
            text = VXLocalizedString("The location is on the same drive as the source.");
            break;
        default:
            return VXLocalizedString("(Unknown reason)");
    }
    // The translated reason is inserted at %@ in a translated frame, so each language can place it
    // where it fits. In expert mode code 6 keeps its plain text.
    if (code == 6 && !is_expert())
        text = VXLocalizedString("%@ (This is only allowed in expert mode.)")
                   .replace(QStringLiteral("%@"), text);
    return text;
}
