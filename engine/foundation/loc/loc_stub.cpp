#include "engine/foundation/loc/loc.h"

// Until the string tables are loaded every text stands for itself.
const char *loc_str(const char *key) { return key; }
