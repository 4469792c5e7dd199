// The main window's pages by name: the start-up registers a factory per
// page, and the window makes its pages from here.
#pragma once

#include "gui/core/base/widgets/base_view_controller.h"

#include <QHash>
#include <QString>

#include <functional>
#include <memory>

class SKPageRegistry {
  public:
    using Factory = std::function<std::unique_ptr<SKBaseViewController>()>;
    static SKPageRegistry &shared();

    void registerPage(const QString &name, Factory factory);
    bool contains(const QString &name) const { return factories_.contains(name); }
    // A new page, or none (logged) for a name nobody registered.
    std::unique_ptr<SKBaseViewController> makePage(const QString &name) const;
    void clear() { factories_.clear(); }

  private:
    QHash<QString, Factory> factories_;
};
