// The web features' views on the main window: the promotion window and the
// upgrade notice's alert over it, and the chat button at the right end of its
// menu bar while an agent is online. Only what is configured is made.
#pragma once

class QMainWindow;
class SKChatButtonController;
class SKWebFeatures;

namespace SKWebFeaturesView {

// Returns the chat button's controller (owned by the menu bar), or nullptr
// when the chat service is not configured.
SKChatButtonController *attach(SKWebFeatures *web, QMainWindow *window);

}  // namespace SKWebFeaturesView
