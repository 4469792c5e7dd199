// How the web features fetch a page: one GET whose answer comes back on the
// thread of a context object, never after that object is gone. The shared
// fetcher goes through the project's HTTP client; tests put in their own
// (a counting one proves that nothing is asked for).
#pragma once

#include <QByteArray>
#include <QUrl>

#include <functional>

class QObject;

struct SKWebReply {
    bool transportFailed = true;  // no answer at all (refused, time-out ...)
    int status = 0;               // the HTTP status when there was an answer
    QByteArray body;
    bool ok() const { return !transportFailed && status == 200; }
};

class SKWebFetcher {
  public:
    virtual ~SKWebFetcher();
    using Done = std::function<void(const SKWebReply &)>;
    virtual void get(const QUrl &url, int timeoutSeconds, QObject *context, Done done) = 0;

    // The installed fetcher; the HTTP one when none was installed.
    static SKWebFetcher *shared();
    // Tests; nullptr goes back to the HTTP one.
    static void setShared(SKWebFetcher *fetcher);
};

// Through VX::net's client, on its threads; the answer is posted back.
class SKHttpFetcher : public SKWebFetcher {
  public:
    void get(const QUrl &url, int timeoutSeconds, QObject *context, Done done) override;
};
