// The backend's reports that reach the results browser as the completion
// object of its commands. Only marking, totals, searches and readiness
// mean something here; every other report is the main window's and is
// answered harmlessly. A report the browser did not ask for, one that is
// malformed, or one that comes after the browser closed is logged and
// changes nothing.
#pragma once

#include "platform/link/protocol.h"

#include <QPointer>

#include <functional>
#include <string>

class BrowserModel;

class BrowserCallbacks : public sklink::Receiver {
  public:
    explicit BrowserCallbacks(BrowserModel *model);
    static const sklink::Protocol &protocol();

    const sklink::Method *find_method(std::string_view selector) const override;
    sklink::Value receive(sklink::Invocation &call) override;
    // What receive does with the call's arguments (on the main thread).
    sklink::Value dispatch(const std::string &selector, const sklink::Args &args);

    // A search's end (status, count, set); the search tab handles it.
    std::function<void(int32_t, int32_t, int32_t)> searchComplete;
    // The readiness table changed.
    std::function<void()> readinessChanged;

  private:
    QPointer<BrowserModel> model_;
};
