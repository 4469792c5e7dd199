/*
 * Holds the shared delegate without owning it; a delegate being destroyed clears the pointer only
 * if it is still the shared one.
 */
#include "gui/shell/app_delegate.h"

namespace {
SKAppDelegate *g_delegate = nullptr;
}

SKAppDelegate::~SKAppDelegate() {
    if (g_delegate == this) g_delegate = nullptr;
}

SKAppDelegate *SKAppDelegate::shared() {
    return g_delegate;
}

void SKAppDelegate::setShared(SKAppDelegate *delegate) {
    g_delegate = delegate;
}
