// The browser's marking and totals commands sent through Backend; each
// answers once on the main thread, also when the link drops the command.
#pragma once

#include "gui/results/browser/browser_model.h"

#include <QPointer>

class Backend;

class BackendBrowserService : public BrowserBackend {
  public:
    explicit BackendBrowserService(Backend *backend) : backend_(backend) {}
    void setModel(BrowserModel *model) { model_ = model; }
    void nodeSelectList(const QByteArray &paths, bool value) override;
    void treeInfo(int64_t scanKeyref, int32_t flags) override;

  private:
    Backend *backend_;
    QPointer<BrowserModel> model_;
};
