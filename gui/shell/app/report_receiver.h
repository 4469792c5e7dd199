// The application's report receiver on the link (UiProtocol): the drive
// list's records, the device refresh's end, alerts and notifications. What
// each report does is the handler's; this checks what the peer sent.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <string>

namespace sklink {
class Servant;
class Invocation;
class Value;
}  // namespace sklink

class SKUiReportsHandler {
  public:
    virtual ~SKUiReportsHandler();
    // One whole DevInfo record of the drive list.
    virtual void addDevice(const QByteArray &record) = 0;
    // The end record: the list is complete.
    virtual void deviceListEnded() = 0;
    virtual void refreshDeviceListComplete(int32_t code) = 0;
    virtual void alert(const QString &text) = 0;
    // The alert's own answer: the button's index, -1 when not shown.
    virtual qint64 alertTitle(const QString &title, const QString &message,
                              const QString &defaultButton, const QString &alternateButton,
                              const QString &otherButton) = 0;
};

class SKUiReports : public QObject {
    Q_OBJECT
  public:
    // The only names a peer may have posted.
    static const QStringList &allowedNotifications();
    // What the backend gets for an alert's answer: 3 or more is the
    // default (0); an alert that was not shown is the alternate (1), never
    // consent.
    static int32_t alertAnswer(qint64 shown);

    explicit SKUiReports(SKUiReportsHandler *handler, QObject *parent = nullptr);
    ~SKUiReports() override;

    std::shared_ptr<sklink::Servant> receiver() const { return servant_; }
    // Reports of other parts of the application (scan and recovery ends...).
    void on(const std::string &selector, std::function<sklink::Value(sklink::Invocation &)> handler);

  signals:
    // Posted from the event loop, never inside the incoming message.
    void notification(const QString &name);

  private:
    sklink::Value addDevice(sklink::Invocation &call);
    sklink::Value notify(sklink::Invocation &call);

    SKUiReportsHandler *handler_;
    std::shared_ptr<sklink::Servant> servant_;
};

// The text of an engine result code; errorList gives the anomalous
// conditions for -1 (empty: none).
QString scan_engine_error_string(int32_t code, const std::function<QString()> &errorList = {});
