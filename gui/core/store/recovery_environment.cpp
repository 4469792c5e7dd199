/*
 * Answers with the value a test has forced, or otherwise with the result of be_boot_environment.
 */
#include "gui/core/store/recovery_environment.h"

#include "engine/foundation/globals/be_globals.h"

namespace {
int g_forced = -1;
}

bool sk_recovery_environment() {
    if (g_forced >= 0) return g_forced != 0;
    return be_boot_environment() != 0;
}

void sk_set_recovery_environment_for_testing(int forced) {
    g_forced = forced < 0 ? -1 : forced != 0;
}
