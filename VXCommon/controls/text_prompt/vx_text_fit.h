// The height a text needs in a field of a given width, wrapped at spaces.
// The text prompt grows its message field by it; the application's panels
// use it through SKHeightToFitText.
#pragma once

#include <QFont>
#include <QString>

class QWidget;

// Lines are filled up to the field's width less 10; the answer is the
// height of one line times the number of lines.
double VXHeightToFitText(const QString &text, const QFont &font, double fieldWidth);
// The same for a field widget's font and width.
double VXHeightToFitTextField(const QString &text, const QWidget *field);
