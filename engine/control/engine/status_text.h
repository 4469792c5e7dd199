// The English text of a scan or recovery command's status, as the
// application words it for the user; the key of the localised text.
#pragma once

#include <string>

// Null for 0 (success) and for statuses the application has no text for.
const char *engine_status_text(int status);
// engine_status_text, or "Unknown scan engine error %d" with the status.
std::string engine_status_string(int status);
// When no text was kept on the engine's list since it was last emptied:
// keeps the status's text with the first failed system call's error text.
void engine_status_text_if_none(int status);
