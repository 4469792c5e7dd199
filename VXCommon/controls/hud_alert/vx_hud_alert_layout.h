// Where the HUD alert's panels go: a pure function of the panels' sizes,
// which of them show, the icon and the sheet's bounds. Frames are y up: the
// internal view's in the sheet's content, the rest in the container (the
// internal view itself in style 0).
#pragma once

#include <QRectF>
#include <QSizeF>

#include <optional>

struct VXHUDAlertLayoutInput {
    double originalWidth = 0;  // every panel's width before the layout
    double topHeight = 0;
    double descriptionHeight = 0;  // the description panel, when there is a text
    bool hasDescription = false;
    std::optional<QSizeF> accessory;
    double suppressionHeight = 0;
    bool showsSuppression = false;
    double buttonsHeight = 0;
    bool anyButton = false;
    std::optional<QSizeF> icon;
    QRectF bounds;  // the sheet's content
    int style = 0;
};

struct VXHUDAlertLayout {
    QRectF internal;
    // Style 1: the container's first frame in the internal view and the one
    // it takes at the end (its panels follow their masks); style 0: the
    // internal view's bounds, twice.
    QRectF container, containerFinal;
    QSizeF iconSize;
    std::optional<QRectF> icon, top, description, accessory, suppression, buttons;
};

// The internal view's drawing rect: inset d at the sides, d + 4 at the
// bottom, its top 2 points above the bounds (y up).
QRectF VXHUDAlertInsetBounds(const QRectF &bounds, double d);

VXHUDAlertLayout VXLayoutHUDAlert(const VXHUDAlertLayoutInput &in);
