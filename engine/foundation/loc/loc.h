// Localisation lookup: the engine's English texts are the keys.
#pragma once

// The translation of key in the chosen language, or key itself.
const char *loc_str(const char *key);

// Marking mode for translators: translated texts are shown in angle brackets.
void loc_set_marking(int flag);
int loc_marking();
