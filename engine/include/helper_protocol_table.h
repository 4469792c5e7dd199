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

// Served by SKFilePreview (the application's calls to the previewer).
inline constexpr ScMethod kPreviewerProtocol[] = {
    {"newFileSelection:data:", "iy", true},
    {"previewFileAvailable:", "y", true},
    {"bring_windows_forward", "", false},
    {"hidePreviewWindow", "", false},
    {"isPreviewerVisible", "", false},
    {"showPreviewWindow:", "b", false},
    {"updatePreferences:", "m", false},
    {"canPreviewFileType:", "s", false},
    {"clearPreviewerFailedPaths", "", false},
};

// Served by the application under "SkarvelPreviewer" to the previewer it
// started (the previewer's calls to the application).
inline constexpr ScMethod kUiProtocolForPreviewer[] = {
    {"set_previewer_proxy:", "o", false},
    {"recoverFileForPreviewAsync:", "q", true},
    {"doneWithPreviewFile:", "q", false},
    {"file_data:offset:length:fork:", "qqii", false},
    {"previewModeChanged:", "i", false},
    {"begin_preview_for_keyref:", "q", false},
    {"quit", "", true},
};

// Served by the application to the backend, as the receiver of a preview
// recovery it asks for the previewer.
inline constexpr ScMethod kPreviewerProtocolForBackend[] = {
    {"recover_for_preview_complete:", "y", true},
};
