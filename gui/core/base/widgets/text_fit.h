// The height a text needs in a field of a given width, wrapped at spaces
// (the controls library measures it; the text prompt needs it too).
#pragma once

#include "VXCommon/controls/text_prompt/vx_text_fit.h"

// Lines are filled up to the field's width less 10; the answer is the
// height of one line times the number of lines.
inline double SKHeightToFitText(const QString &text, const QFont &font, double fieldWidth) {
    return VXHeightToFitText(text, font, fieldWidth);
}
// The same for a field widget's font and width.
inline double SKHeightToFitTextField(const QString &text, const QWidget *field) {
    return VXHeightToFitTextField(text, field);
}
