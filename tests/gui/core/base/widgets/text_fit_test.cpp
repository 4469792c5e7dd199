// The height of a text wrapped in a field: one line's height per line.
#include "gui/core/base/widgets/text_fit.h"

#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QLabel>

namespace {

TEST(HeightToFit, LineCounts) {
    QFont font;
    font.setPixelSize(13);
    const QFontMetricsF fm(font);
    // Two words of four letters fit on a line, a third does not.
    const double width = fm.horizontalAdvance("aaaa aaaa") + 10 + 1;
    const struct {
        const char *text;
        int lines;
    } cases[] = {
        {"", 1},
        {"aaaa", 1},
        {"aaaa aaaa", 1},
        {"aaaa aaaa aaaa", 2},
        {"aaaa aaaa aaaa aaaa", 2},
        {"aaaa aaaa aaaa aaaa aaaa", 3},
        {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", 4},  // no space: cut by characters
    };
    for (const auto &c : cases)
        EXPECT_DOUBLE_EQ(SKHeightToFitText(c.text, font, width), fm.height() * c.lines) << c.text;
    QLabel field;
    field.setFont(font);
    field.resize(int(width) + 1, 20);
    EXPECT_DOUBLE_EQ(SKHeightToFitTextField("aaaa aaaa aaaa", &field), fm.height() * 2);
}

}  // namespace
