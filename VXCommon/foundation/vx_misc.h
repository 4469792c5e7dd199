// Small object helpers: event waits, timer tolerance, call stacks, work
// sent to the background or the main thread, weak keys, a distinct null,
// and the application-wide additions (version tests, waits, the global
// dictionary).
#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>

namespace VXMisc {
inline bool isProcessor64bitCapable() { return true; }
// Runs the event loop once until an event was handled or seconds passed.
void waitForEventWithTimeout(double seconds);
// 10% of the interval, at most 1 s; 0 below 1 ms.
double defaultToleranceForTimerInterval(double interval);
// The calling thread's return addresses as "0x%lx", then the running
// image's load address ("0x%llx"; all ones when unknown).
QStringList formattedCallStackReturnAddresses();
void performAsyncInBackground(std::function<void()> work);
void performAsyncOnMain(std::function<void()> work);
}  // namespace VXMisc

// Refers to an object without keeping it; equal when the objects are.
class VXWeakObjectReference {
  public:
    explicit VXWeakObjectReference(QObject *object)
        : object_(object), hash_(qHash(quintptr(object))) {}
    QObject *weakObject() const { return object_.data(); }
    size_t hash() const { return hash_; }
    bool operator==(const VXWeakObjectReference &o) const {
        return object_.data() == o.object_.data();
    }

  private:
    QPointer<QObject> object_;
    size_t hash_;
};
inline size_t qHash(const VXWeakObjectReference &r, size_t = 0) { return r.hash(); }

// A marker for a missing value that can be told from a plain null value.
class VXNullDistinct {
  public:
    // A new marker each time.
    static QVariant null();
    static bool isNull(const QVariant &value);
};
Q_DECLARE_METATYPE(std::shared_ptr<VXNullDistinct>)

namespace VXApplication {
// This system takes the newest system's branches.
inline bool isLeopardOrNewer() { return true; }
inline bool isSnowLeopardOrNewer() { return true; }
inline bool isLionOrNewer() { return true; }
// Handles events until none arrives before the deadline (now + seconds).
void waitFor(double seconds);
// The process-wide dictionary (main thread).
QVariantMap &globalDictionary();
int globalInt(const QString &key);
void globalSetInt(int value, const QString &key);
QVariant globalObject(const QString &key);
void globalSetObject(const QVariant &value, const QString &key);
}  // namespace VXApplication
