// Tells folder choosers when a local volume (one mounted from a block
// device) is mounted, unmounted, moved or renamed, so that their lists stay
// current while they are shown. Network shares and pseudo file systems call
// no one.
//
// A client registers a callback and a context for one or both kinds of
// event; the callback runs on the thread the client named (by default the
// registering one) through its event loop, so events also arrive while a
// modal dialog runs there. It unregisters with the same callback and
// context. Register and unregister on that thread.
#pragma once

#include <cstdint>

class QThread;

enum : uint32_t {
    kLocalVolumeMountEvents = 1,  // appeared, disappeared, mount point changed
    kLocalVolumeNameEvents = 2,   // label changed
};

// kind: 1 mount event, 2 name event.
using LocalVolumeCallback = void (*)(int kind, void *context);

// One registration record per call; nothing happens when callback is null or
// flags has neither bit. thread null: the calling thread.
void watch_local_volumes_in_thread(uint32_t flags, LocalVolumeCallback callback, void *context,
                                   QThread *thread);
void watch_local_volumes(uint32_t flags, LocalVolumeCallback callback, void *context);
// Unregisters the given kinds of the first record with that callback and
// context; the record goes when no kind is left.
void unwatch_local_volumes(uint32_t flags, LocalVolumeCallback callback, void *context);

// Registration records alive (tests).
int local_volume_watch_count();
