// The selectors of the helper programs' connections, declared once for both
// sides (argument codes as in sc_protocol_table.h).
#pragma once

#include "engine/include/sc_protocol_table.h"

// Served by SKHelpViewer under the name "SKHelpViewer". The argument is a
// URL's text; the viewer ignores anything else without an answer, so it is
// declared as any value.
inline constexpr ScMethod kSKHelpViewerProtocol[] = {
    {"showURL:", "*", true},
};
