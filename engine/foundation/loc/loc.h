// Localisation lookup: the engine's English texts are the keys.
#pragma once

// The translation of key in the chosen language, or key itself.
const char *loc_str(const char *key);
