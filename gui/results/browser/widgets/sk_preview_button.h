// The button that shows the preview, named by its title for assistive
// technology.
#pragma once

#include <QPushButton>

class SKPreviewButton : public QPushButton {
    Q_OBJECT
  public:
    explicit SKPreviewButton(const QString &title, QWidget *parent = nullptr);
    void setTitle(const QString &title);
};
