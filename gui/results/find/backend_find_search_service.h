// The three search commands sent through Backend; the completion
// search_complete:count:set: reaches the controller once on the main thread,
// also as a failure when the link drops the command.
#pragma once

#include "gui/results/find/find_search.h"

#include <QPointer>

class Backend;

class BackendFindSearchService : public FindSearchBackend {
  public:
    explicit BackendFindSearchService(Backend *backend) : backend_(backend) {}
    void setController(FindSearchController *c) { controller_ = c; }
    void search(const find::SearchRequest &request, const QByteArray &keyrefs) override;

  private:
    Backend *backend_;
    QPointer<FindSearchController> controller_;
};
