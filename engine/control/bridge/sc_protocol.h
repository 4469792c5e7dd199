// What engine code asks of the connection object on the main thread. The
// engine holds two receivers: the object itself (called at once, on the
// calling thread) and a queued one that carries each call to the main
// thread in order. Texts are only valid during the call; receivers copy.
#pragma once

#include <cstdint>

class ScProtocolForEngine {
public:
    virtual ~ScProtocolForEngine() = default;
    virtual void status(const char *text) = 0;
    virtual void creport(const char *text, int32_t level) = 0;
    virtual void error(const char *text) = 0;
    virtual void anomalous_conditions(const char *text) = 0;
    virtual void notify_control(const char *name) = 0;
    virtual void alert(const char *text) = 0;
    // A null button text stands for "none". 0 is the default button.
    virtual int32_t alert_title(const char *title, const char *msg, const char *defbutn,
                                const char *altbutn, const char *otherbutn) = 0;
    // Called on the reading thread that noticed the slow read.
    virtual void slow_media_read_detected(const char *device, int64_t offset,
                                          uint32_t duration_ms) = 0;
};
