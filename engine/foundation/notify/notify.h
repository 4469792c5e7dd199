// In-process notifications: a poster names an event and passes one object
// pointer; every observer of that name is called at once, on the poster's
// thread, with no notification lock held. Process-wide, never crosses the
// process boundary.
#pragma once

// Called with (name, object, user data).
typedef void (*notify_callback_fn)(const char *name, void *object, void *user_data);

// Registers an observer; the same (name, callback, user data) is kept once.
// Always 0.
int notify_observe(const char *name, notify_callback_fn callback, void *user_data);
// Removes every observer of name (of any name when name is NULL) with that
// callback and user data. Always 0.
int notify_unobserve(const char *name, notify_callback_fn callback, void *user_data);

// Calls the observers of name now, or queues the posting while posting is
// held (an equal name with the same object is queued once). A name that is
// being delivered is not delivered again from inside its own delivery on the
// same thread; a posting from another thread meanwhile is delivered once more
// when the running delivery ends (once per distinct object).
void notify_post(const char *name, void *object);

// Holds postings until as many releases as holds; the last release posts the
// queued ones in order.
void notify_hold();
void notify_release();
