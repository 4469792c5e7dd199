/*
 * Creates the shared notifier on first use and keeps it.
 */
#include "gui/settings/prefs/fm_prefs_changed.h"

FmPrefsChanged *FmPrefsChanged::center() {
    static FmPrefsChanged *c = new FmPrefsChanged;
    return c;
}
