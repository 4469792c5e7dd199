#include "gui/results/browser/widgets/sk_preview_button.h"

SKPreviewButton::SKPreviewButton(const QString &title, QWidget *parent) : QPushButton(parent) {
    setTitle(title);
}

void SKPreviewButton::setTitle(const QString &title) {
    setText(title);
    // An icon-only look must still read its title.
    setAccessibleName(title);
}
