// Format commands: what names a medium to erase, and what is refused before
// anything is written.
#include "engine/foundation/membuf/membuf_text.h"
#include "tests/engine/control/engine/engine_fixture.h"

namespace sktest {
namespace {

class FormatCommands : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        start();
    }
    static MemBuf *text(const std::string &s) {
        MemBuf *mb = membuf_new();
        membuf_append_str(mb, s.c_str());
        return mb;
    }
    int with_path(const std::string &path, int whole) {
        MemBuf *p = text(path), *n = text("Fresh");
        return link_->call([&](ScanEngine &e) { return e.start_format_with_path(p, n, whole); });
    }
    // Walks all recorded calls and keeps the newest match. With no match the record stays
    // default-built, and texts.at(0) on it throws instead of reading past the end.
    RecordedCall last_completion() {
        RecordedCall r;
        for (const RecordedCall &c : control_.calls())
            if (c.selector == "format_complete:") r = c;
        return r;
    }
};

TEST_F(FormatCommands, UnknownMediumAnswersItsText) {
    MemBuf *n = text("Fresh");
    // The status has to arrive twice, as the direct answer of the call and again in the completion
    // the application hears.
    EXPECT_EQ(link_->call([&](ScanEngine &e) { return e.start_format(9999, n); }), -7);
    EXPECT_EQ(last_completion().number, -7);
    EXPECT_EQ(last_completion().texts.at(0), "Could not find the drive or volume to format");
}

TEST_F(FormatCommands, PathsThatNameNoDiskAreRefused) {
    struct Case {
        const char *what;
        std::string path;
        int whole;
    } cases[] = {
        {"too long to hold", "/dev/loop1234567890p1", 0},
        {"not a block device", "/dev/null", 1},
        {"no such device", "/dev/sdzz9", 0},
        {"not a mount point", (base_.path() / "nothing").string(), 0},
        {"a folder inside a volume", base_.path().string(), 1},
        {"empty", "", 0},
    };
    // Every row ends in the same -12, and the text repeats that number. Both settings of whole
    // appear among the rows, so neither lets a bad path through: /dev/null is tried with 1, the
    // missing /dev/sdzz9 with 0.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(with_path(c.path, c.whole), -12);
        EXPECT_EQ(last_completion().number, -12);
        EXPECT_EQ(last_completion().texts.at(0), "Erase failed with error code -12");
    }
}

}  // namespace
}  // namespace sktest
