// The status block as the application reads it: consistent copies against
// a writer, display variables from a block any process of the user can
// write, the refusals at attach time and the stop requests.
#include "gui/core/backend/status_block.h"
#include "VXCommon/foundation/vx_cfuncs.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A block of the test's own name, made the way the backend makes its own.
class Block {
  public:
    // Any failure leaves block_ null, so the tests assert on get() before they write through the
    // block. The pid and the serial number keep names apart between processes and within one, and
    // the unlink first clears a leftover of the same name, which O_EXCL would otherwise refuse.
    explicit Block(size_t size = kBeStatusSize, uid_t owner = getuid()) {
        name_ = "/sktest.status." + std::to_string(getpid()) + "." + std::to_string(serial_++);
        shm_unlink(name_.c_str());
        int fd = shm_open(name_.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        if (fd < 0) return;
        // ftruncate grows the new object from zero length with zero bytes, so a test starts from
        // an all-zero block. Handing the object to another uid takes privilege; where that is
        // refused the constructor gives up with block_ null.
        if (ftruncate(fd, off_t(size)) != 0 ||
            (owner != getuid() && fchown(fd, owner, owner) != 0)) {
            close(fd);
            return;
        }
        void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        // The mapping stays valid after its descriptor is closed.
        close(fd);
        if (p != MAP_FAILED) {
            block_ = static_cast<BeStatus *>(p);
            size_ = size;
        }
    }
    // The reader is detached along with the block it may be attached to, so the next test starts
    // with nothing attached. The unlink also runs after a failed constructor, when the name may
    // already exist without a mapping.
    ~Block() {
        be_status_detach();
        if (block_) munmap(block_, size_);
        shm_unlink(name_.c_str());
    }
    const char *name() const { return name_.c_str(); }
    BeStatus *operator->() { return block_; }
    BeStatus *get() { return block_; }

  private:
    // Shared by all blocks of the process: two that live at once, as in the refusal test, still
    // get different names.
    static inline int serial_ = 0;
    std::string name_;
    BeStatus *block_ = nullptr;
    size_t size_ = 0;
};

// Fills in slot `at` except for its value: the caller sets the member of u that fits the type. The
// returned reference points into the block itself, and a name too long for its field is cut with
// its NUL kept.
DisplayVar &add_var(BeStatus *s, int at, const char *name, int16_t type, int group, int fmt) {
    DisplayVar &v = s->display_var[at];
    snprintf(v.name, sizeof v.name, "%s", name);
    v.type_code = type;
    v.group_index = uint8_t(group);
    v.fmt_index = uint8_t(fmt);
    return v;
}

// The child inherits the shared mapping across fork and rewrites the error text without end, while
// the parent takes copies through the attached reader. Each round fills the text with a single
// letter, so a copy holding two different letters must mix two rounds.
TEST(StatusBlock, AWriterNeverShowsThroughAsTornText) {
    Block b;
    ASSERT_NE(b.get(), nullptr);
    ASSERT_TRUE(be_status_attach_named(b.name()));
    pid_t writer = fork();
    if (writer == 0) {
        for (uint32_t round = 0;; round++) {
            // The counter is odd while the text is being changed and even once it is whole: round
            // 0 takes it from 0 to 1, writes, then goes to 2. Moving either increment to the other
            // side of the memset would let a half-written text pass as finished.
            __atomic_add_fetch(&b->update_cnt, 1, __ATOMIC_ACQ_REL);
            memset(b->error, 'a' + int(round % 26), sizeof b->error - 1);
            __atomic_add_fetch(&b->update_cnt, 1, __ATOMIC_ACQ_REL);
            // A writer that never rests leaves a slow (sanitized, loaded)
            // reader no quiet moment at all; the backend's writes are spaced.
            if (round % 4 == 0) usleep(10);
        }
    }
    BeStatus copy;
    int good = 0, torn = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Makes at least 10000 attempts, then goes on only while fewer than 100 copies succeeded and
    // the five seconds are not over. A slow machine gets more tries, yet the loop still ends.
    for (int i = 0; i < 10000 || (good < 100 && std::chrono::steady_clock::now() < until); i++) {
        // A refused copy is a legitimate answer while the writer is busy, so it counts neither as
        // good nor as torn.
        if (be_status_read(&copy) != 0) continue;
        good++;
        // The last byte is left out because the writer never fills it; it keeps the zero from the
        // block's creation.
        for (size_t k = 1; k < sizeof copy.error - 1; k++)
            if (copy.error[k] != copy.error[0]) {
                torn++;
                break;
            }
        EXPECT_EQ(copy.update_cnt & 1, 0);
    }
    // The child never leaves its loop by itself. It has to be gone before the counter is set by
    // hand below, or its next increment would make the odd value even again.
    kill(writer, SIGKILL);
    waitpid(writer, nullptr, 0);
    EXPECT_GT(good, 0);
    EXPECT_EQ(torn, 0);

    // A counter that stays odd: no copy.
    b->update_cnt = 7;
    EXPECT_EQ(be_status_read(&copy), -1);
    be_status_detach();
    EXPECT_EQ(be_status_read(&copy), -1);
}

TEST(StatusBlock, BlocksOfAnotherOwnerOrShortOnesAreRefused) {
    std::vector<std::string> lines;
    VXSetLogSink([&](const char *line) { lines.push_back(line); });
    {
        // With a foreign uid the block has the right size, so the owner is the only thing left to
        // refuse. The small block below is the reverse: the right owner, but 4096 bytes instead of
        // 36864.
        Block nobody(kBeStatusSize, 65534);
        ASSERT_NE(nobody.get(), nullptr);
        EXPECT_FALSE(be_status_attach_named(nobody.name()));
        Block small(4096);
        ASSERT_NE(small.get(), nullptr);
        EXPECT_FALSE(be_status_attach_named(small.name()));
        EXPECT_FALSE(be_status_attach_named("/sktest.status.missing"));
        EXPECT_EQ(be_status_block(), nullptr);
    }
    // The sink holds a reference to the local `lines`, so it is taken out before that vector goes
    // away.
    VXSetLogSink({});
    ASSERT_EQ(lines.size(), 3u);
    // rfind with position 0 matches only at the start of the line, so the reason after the colon
    // may differ between the three refusals.
    for (const auto &l : lines)
        EXPECT_EQ(l.rfind("BeStatus size 36864 failed to attach: ", 0), 0u) << l;
}

// No shared memory is needed here, since the functions under test take the block as a pointer. The
// memset matters when the test is repeated in one process, because a static block keeps its
// contents.
TEST(StatusBlock, DisplayVariablesOfAHostileBlockAreShownSafely) {
    static BeStatus s;
    memset(&s, 0, sizeof s);
    strcpy(s.display_group[0], "Scan");
    strcpy(s.display_group[1], "DEBUG");
    // A group name without its NUL.
    memset(s.display_group[2], 'G', sizeof s.display_group[2]);
    // The position in this list is the fmt_index used by the cases, so entries must not be
    // reordered. The fifteen entries fill slots 0 to 14; slot 15 stays empty for the case that
    // needs an empty format.
    const char *formats[] = {"%lu",     "%s%s%n",      "%99999d",       "%5.1f",
                             "%s",      "%d",          "%x%s",          "%lld",
                             "%64.64f", "",            "%.2147483000f", "%999999999s",
                             "%65d",    "%1$.65f",     "%-64d|"};
    // The formats are copied through "%s" as plain data; passed as the format themselves, their
    // conversions would be carried out here.
    for (size_t i = 0; i < std::size(formats); i++)
        snprintf(s.display_format[i], sizeof s.display_format[i], "%s", formats[i]);
    // A format without its NUL.
    memset(s.display_format[9], 'f', sizeof s.display_format[9]);
    // Text variables refer to this table by offset, so a str_index of 10 yields "texte".
    strcpy(s.display_string_table + 10, "texte");

    // shown0 and shown1 are the visibility at levels 0 and 1. `want` is compared only where shown1
    // is true, so the hidden rows leave it empty.
    struct Case {
        const char *name;
        int16_t type;
        int group, fmt;
        int64_t value;
        bool shown0, shown1;
        std::string want;
    };
    // An accepted format is applied as written: 2.5 through "%5.1f" becomes "  2.5". One that does
    // not suit the value gives way to a plain rendering: 7 with "%s%s%n" is just "7". At the
    // limit, "%-64d|" pads 7 with 63 spaces before the bar, while "%65d" is already dropped and -3
    // comes out bare.
    const Case cases[] = {
        {"counted", kDvU4, 0, 0, 42, true, true, "42"},
        {"forged", kDvU4, 0, 1, 7, true, true, "7"},
        {"wide", kDvS4, 0, 2, -3, true, true, "-3"},
        {"real", kDvDouble, 0, 3, 0, true, true, "  2.5"},
        {"int as text", kDvS8, 0, 4, 9, true, true, "9"},
        {"negative byte", kDvS1, 0, 5, -2, true, true, "-2"},
        {"two conversions", kDvU8, 0, 6, 255, true, true, "255"},
        {"debug only", kDvS8, 1, 7, -5, false, true, "-5"},
        {"unknown type", 12, 0, 0, 1, true, true, "Unknown format"},
        {"text", -6, 0, 4, 10, true, true, "texte"},
        {"text with %d", -6, 0, 5, 10, true, true, "texte"},
        {"text past table", -6, 0, 4, 1024, false, false, ""},
        {"group 16", kDvU4, 16, 0, 1, false, false, ""},
        {"format 15 empty", kDvU4, 0, 15, 1, false, false, ""},
        {"unterminated format", kDvU4, 0, 9, 1, true, true, "1"},
        {"unterminated group", kDvU4, 2, 0, 1, true, true, "1"},
        // Widths and precisions up to 64 are kept, larger ones refused.
        {"precision 64", kDvDouble, 0, 8, 0, true, true, "2.5" + std::string(63, '0')},
        {"width 64", kDvS4, 0, 14, 7, true, true, "7" + std::string(63, ' ') + "|"},
        {"huge precision", kDvDouble, 0, 10, 0, true, true, "2.5"},
        {"huge width of text", -6, 0, 11, 10, true, true, "texte"},
        {"width 65", kDvS4, 0, 12, -3, true, true, "-3"},
        {"numbered, precision 65", kDvDouble, 0, 13, 0, true, true, "2.5"},
    };
    int k = 0;
    for (const Case &c : cases) {
        DisplayVar &v = add_var(&s, k++, c.name, c.type, c.group, c.fmt);
        // Doubles ignore the case's value and store 2.5, which is why those rows carry 0 there.
        if (c.type == kDvDouble)
            v.u.d = 2.5;
        else
            v.u.s8 = c.value;
        // The member that matches the type is written last, over the 64-bit value, so the field
        // holds the number in the width its type code announces.
        if (c.type == kDvS4) v.u.s4 = int32_t(c.value);
        if (c.type == kDvS1) v.u.s1 = int8_t(c.value);
        // The negative code in the table, -6, is text, and its value is an offset into the string
        // table rather than a number.
        if (c.type < 0) v.u.str_index = int32_t(c.value);
        EXPECT_EQ(be_status_var_shown(&s, &v, 0), c.shown0) << c.name;
        EXPECT_EQ(be_status_var_shown(&s, &v, 1), c.shown1) << c.name;
        if (!c.shown1) continue;
        EXPECT_EQ(be_status_format_value(&s, &v), c.want) << c.name;
    }
    // The refusal comes before any formatting: at once, not after seconds.
    {
        DisplayVar &huge = add_var(&s, k++, "huge", kDvDouble, 0, 10);
        huge.u.d = 1e300;
        // The fastest of five runs is judged, so one interruption by the scheduler does not fail
        // the test. Writing 1e300 with the format's 2147483000 decimals could not finish within
        // the limit.
        auto best = std::chrono::nanoseconds::max();
        for (int i = 0; i < 5; i++) {
            const auto t0 = std::chrono::steady_clock::now();
            EXPECT_EQ(be_status_format_value(&s, &huge), "1e+300");
            best = std::min(best, std::chrono::steady_clock::now() - t0);
        }
        EXPECT_LT(best, std::chrono::milliseconds(1));
    }
    // A name that fills its field.
    DisplayVar &full = add_var(&s, k++, "", kDvU4, 0, 0);
    memset(full.name, 'n', sizeof full.name);

    // Over 512 variables: only the first 512 count, the one past them not.
    s.max_display_vars = 100000;
    // Slot 511 is the last of the 512, so "last" must be the final label even though the block
    // claims 100000 variables. The zeroed slots between it and the 48-letter name yield no label,
    // which puts that name directly before it.
    add_var(&s, 511, "last", kDvU4, 0, 0);
    std::vector<std::string> labels, values;
    int shown_at_1 = be_status_format_vars(&s, &labels, &values, 1);
    ASSERT_EQ(labels.size(), size_t(shown_at_1));
    ASSERT_EQ(values.size(), size_t(shown_at_1));
    EXPECT_EQ(labels.back(), "last");
    EXPECT_EQ(labels[labels.size() - 2], std::string(48, 'n'));
    labels.clear();
    values.clear();
    // One fewer than at level 1, because "debug only" is the single case whose visibility differs
    // between the two levels.
    EXPECT_EQ(be_status_format_vars(&s, &labels, &values, 0), shown_at_1 - 1)
        << "DEBUG shown at level 0";
    s.max_display_vars = 0;
    // A zero or negative count in the block means no variables; -4 must not turn into a huge
    // unsigned number.
    EXPECT_EQ(be_status_format_vars(&s, &labels, &values, 1), 0);
    s.max_display_vars = -4;
    EXPECT_EQ(be_status_format_vars(&s, &labels, &values, 1), 0);
}

TEST(StatusBlock, StopRequestsFollowTheBlocksPermissions) {
    // Without a mapping nothing is written and nothing is allowed.
    be_status_request_abort();
    // Here -1 means that no block is attached. Further down the same answer comes from an attached
    // block whose permission flags are still zero.
    EXPECT_EQ(be_status_request_end_early(), -1);
    EXPECT_EQ(be_status_request_suspend(), -1);
    EXPECT_EQ(be_status_can_end_early(), 0);

    Block b;
    ASSERT_NE(b.get(), nullptr);
    ASSERT_TRUE(be_status_attach_named(b.name()));
    EXPECT_EQ(be_status_request_end_early(), -1);
    EXPECT_EQ(be_status_request_suspend(), -1);
    EXPECT_EQ(b->early_end_flag, 0);
    EXPECT_EQ(b->suspend_flag, 0);
    b->can_early_end = 1;
    b->can_suspend = 1;
    EXPECT_EQ(be_status_can_end_early(), 1);
    EXPECT_EQ(be_status_can_suspend(), 1);
    EXPECT_EQ(be_status_request_end_early(), 0);
    EXPECT_EQ(be_status_request_suspend(), 0);
    // Unlike the other two requests, this one goes through although the test has set no permission
    // for it.
    be_status_request_abort();
    EXPECT_EQ(b->early_end_flag, 1);
    EXPECT_EQ(b->suspend_flag, 1);
    EXPECT_EQ(b->abort_flag, 1);
}

TEST(BackendStatus, AnswersFromItsCopy) {
    BackendStatus &st = BackendStatus::shared_status();
    // The shared instance and the attachment outlive single tests, so the detached state is
    // established first.
    be_status_detach();
    EXPECT_EQ(st.latestError(), "Can't read Skarvel back-end status");
    EXPECT_EQ(st.currentScanFileType(), " ");
    EXPECT_EQ(st.currentScanFileName(), " ");
    // The prefilled entry shows that a failed call leaves the caller's list alone; the successful
    // call at the end replaces it.
    QStringList labels{"untouched"}, values;
    EXPECT_FALSE(st.getDetailedStatusLabels(&labels, &values));
    EXPECT_EQ(labels, QStringList{"untouched"});

    // The test writes straight into this block and never touches update_cnt. The counter stays at
    // 0, which is even, so copies can be taken throughout.
    Block b;
    ASSERT_TRUE(be_status_attach_named(b.name()));
    memset(b->error, 'e', sizeof b->error);  // no NUL
    memset(b->file_name, 'f', sizeof b->file_name);
    add_var(b.get(), 3, "JPEG images", kDvU4, 0, 0);
    struct Case {
        int32_t n_file_type;
        QString want;
    };
    // The type is an index into the display variables, and the answer is "JPEG" out of the name
    // "JPEG images" in slot 3. Slot 4 is in range but has no name, and -1, 512 and 100000 lie
    // outside the 512 slots; these all give a single space.
    for (const Case &c :
         {Case{3, "JPEG"}, Case{-1, " "}, Case{512, " "}, Case{100000, " "}, Case{4, " "}}) {
        b->n_file_type = c.n_file_type;
        EXPECT_EQ(st.currentScanFileType(), c.want) << c.n_file_type;
    }
    // 512 and 64 are the full field sizes: a text without a NUL ends at the edge of its field
    // instead of running into the next one.
    EXPECT_EQ(st.latestError(), QString(512, 'e'));
    EXPECT_EQ(st.currentScanFileName(), QString(64, 'f'));

    strcpy(b->display_group[0], "Scan");
    strcpy(b->display_format[0], "%lu");
    b->display_var[3].u.u4 = 12;
    // Five variables cover slots 0 to 4, so slot 3 is included and its empty neighbours add no
    // rows.
    b->max_display_vars = 5;
    ASSERT_TRUE(st.getDetailedStatusLabels(&labels, &values));
    EXPECT_EQ(labels, QStringList{"JPEG images"});
    EXPECT_EQ(values, QStringList{"12"});
}

}  // namespace
