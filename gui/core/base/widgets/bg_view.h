// The product's grey background panel.
#pragma once

#include "VXCommon/controls/panels/vx_background_views.h"

class SKBGView : public VXBackgroundView {
    Q_OBJECT
  public:
    explicit SKBGView(QWidget *parent = nullptr);
};
