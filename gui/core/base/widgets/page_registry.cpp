/*
 * Keeps one process-wide table of page factories; registering a name again replaces its factory,
 * and each makePage call runs the factory anew.
 */
#include "gui/core/base/widgets/page_registry.h"

#include "VXCommon/foundation/vx_cfuncs.h"

SKPageRegistry &SKPageRegistry::shared() {
    static SKPageRegistry registry;
    return registry;
}

void SKPageRegistry::registerPage(const QString &name, Factory factory) {
    factories_.insert(name, std::move(factory));
}

std::unique_ptr<SKBaseViewController> SKPageRegistry::makePage(const QString &name) const {
    const auto it = factories_.constFind(name);
    // An empty std::function counts as unregistered, since calling it would throw.
    if (it == factories_.constEnd() || !*it) {
        VXLog("No page is registered as \"%s\".", name.toUtf8().constData());
        return nullptr;
    }
    return (*it)();
}
