#include "engine/foundation/loc/loc.h"

// Until the string tables are loaded every text stands for itself.
const char *loc_str(const char *key) { return key; }

namespace {
int g_marking = 0;
}

void loc_set_marking(int flag) { g_marking = flag ? 1 : 0; }
int loc_marking() { return g_marking; }
