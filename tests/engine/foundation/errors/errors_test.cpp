/*
 * Checks the error bookkeeping of the engine and the backend: a bounded list of codes for each, a
 * last-error record for each thread, and texts kept beside the engine codes. The lists outlive a
 * test, so the fixture empties both before and after it, and it sends the log to a file in a
 * temporary directory where a test can read back what the adders logged. The list tests add codes
 * in a known order and compare the resulting text, in which neighbouring repeats are joined as
 * count*code.
 */
#include "engine/foundation/errors/errors.h"

#include "engine/foundation/log/log.h"
#include "engine/foundation/membuf/membuf.h"

#include "tests/support/temp_files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

class ErrorsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.ok());
        dir = tmp.path();
        log_path = dir / "ScanEngineLog.txt";
        // The path is set before the restart, so that the header which logged() skips lands in
        // this test's own file.
        log_set_path(log_path.c_str());
        log_restart();
        clear_engine_errors();
        clear_backend_errors();
    }
    void TearDown() override {
        // The log lets go of its file while the directory still exists: tmp is a member, so it is
        // destroyed only after TearDown.
        log_close();
        log_set_path("");
        clear_engine_errors();
        clear_backend_errors();
    }
    // Logged texts after the header, without time stamps.
    std::vector<std::string> logged() {
        std::ifstream in(log_path);
        std::vector<std::string> out;
        std::string line;
        for (int i = 0; std::getline(in, line); i++) {
            // Four header lines are skipped, then eleven characters of time stamp are cut from
            // each line. substr throws std::out_of_range on a line shorter than that, so a
            // malformed line fails the test instead of being passed over.
            if (i >= 4) out.push_back(line.substr(11));
        }
        return out;
    }
    // Declared before the paths derived from it, which SetUp fills in only after checking that the
    // directory was made.
    sktest::TempDir tmp{"skerr"};
    fs::path dir, log_path;
};

std::string text_or_null(const char *s) { return s ? s : "(null)"; }

// The text of a MemBuf the caller owns, freeing it; "(null)" for none.
std::string take_text(MemBuf *mb) {
    if (!mb) return "(null)";
    std::string text(mb->data, size_t(mb->count));
    // count leaves out the terminator, so the byte just past the text must be readable and zero.
    EXPECT_EQ(mb->data[mb->count], 0) << "text not terminated";
    membuf_free(mb);
    return text;
}

// An empty list has three forms: null from the or_null, static and membuf calls, and a placeholder
// from the others. The placeholder of the C-string calls and that of the MemBuf calls differ in
// spelling, so each is compared letter for letter. List numbers other than the two lists, here 2
// and -1, give null.
TEST_F(ErrorsTest, EmptyListsGiveNothingOrTheEmptyTexts) {
    EXPECT_EQ(engine_error_count(), 0);
    EXPECT_EQ(backend_error_count(), 0);
    EXPECT_EQ(engine_errors_string_or_null(), nullptr);
    EXPECT_EQ(errors_static_text(kBackendErrorList), nullptr);
    EXPECT_STREQ(engine_errors_string(), "[no anamolous conditions]");
    EXPECT_STREQ(backend_errors_string(), "[no anamolous conditions]");
    EXPECT_EQ(errors_static_text(2), nullptr);
    EXPECT_EQ(errors_static_text(-1), nullptr);
    EXPECT_EQ(engine_errors_membuf(), nullptr);
    EXPECT_EQ(errors_membuf(kBackendErrorList), nullptr);
    EXPECT_EQ(take_text(engine_errors_text()), "[no anomalous conditions]");
    EXPECT_EQ(take_text(backend_errors_text()), "[no anomalous conditions]");
}

TEST_F(ErrorsTest, ListTextJoinsRepeatsOfTheLastCode) {
    // count is the number of entries, not of adds: 224 followed by three 538s is four adds but two
    // entries. Only neighbours join, so 5 7 5 stays three entries.
    struct Case { std::vector<int> codes; const char *text; int count; };
    const Case cases[] = {
        {{224, 538, 538, 538}, "[224 3*538]", 2},
        {{5, 7, 5}, "[5 7 5]", 3},
        {{5, 5, 5}, "[3*5]", 1},
        {{617}, "[617]", 1},
        {{3, 3, 701, 701, 3}, "[2*3 2*701 3]", 3},
    };
    for (const Case &c : cases) {
        clear_engine_errors();
        for (int code : c.codes) add_error(code);
        EXPECT_EQ(engine_error_count(), c.count);
        EXPECT_EQ(text_or_null(engine_errors_string()), c.text);
        EXPECT_EQ(take_text(engine_errors_membuf()), c.text);
        EXPECT_EQ(take_text(engine_errors_text()), c.text);
    }
}

TEST_F(ErrorsTest, SeventeenCodesKeepTheFirstSixteen) {
    std::string expected = "[";
    for (int code = 1; code <= 17; code++) {
        add_error(code);
        // Codes 1 to 15 are each followed by a space; 16 is appended with the closing bracket
        // below, and 17 must not appear at all.
        if (code <= 15) expected += std::to_string(code) + " ";
    }
    EXPECT_EQ(engine_error_count(), 16);
    EXPECT_EQ(text_or_null(engine_errors_string()), expected + "16]");
    add_error(16);  // a repeat of the last held code still counts
    add_error(17);  // still dropped
    EXPECT_EQ(engine_error_count(), 16);
    EXPECT_EQ(text_or_null(engine_errors_string()), expected + "2*16]");
}

TEST_F(ErrorsTest, AddersFoldErrnoAndLogOnlyForTheEngineList) {
    // The errno goes in front of the code as thousands: 28 and 617 give 28 * 1000 + 617 = 28617.
    // The log line keeps the two numbers apart, and the adder must leave errno as it found it.
    errno = 28;
    add_error_errno(617);
    EXPECT_EQ(errno, 28);
    add_error(5);
    errno = 2;
    add_backend_error_errno(617);
    add_backend_error(9);
    EXPECT_EQ(text_or_null(engine_errors_string()), "[28617 5]");
    EXPECT_EQ(text_or_null(backend_errors_string()), "[2617 9]");
    std::vector<std::string> expected = {"add_error_errno: 617 28", "add_error: 5"};
    // Four adds were made but two lines are expected, since the backend adders write nothing to
    // the log.
    EXPECT_EQ(logged(), expected);
}

TEST_F(ErrorsTest, LongStaticTextIsCutAfterAWholeEntry) {
    // Sixteen large codes, each repeated a thousand times: about 270 characters.
    std::string full = "[";
    for (int i = 0; i < 16; i++) {
        // Each entry, such as 1000*-2000000000, is 16 characters. Sixteen of them with 15 spaces
        // and two brackets make 273, well over the 255 that the static text may hold.
        int code = -2000000000 - i;
        for (int r = 0; r < 1000; r++) add_backend_error(code);
        full += (i ? " " : "") + std::string("1000*") + std::to_string(code);
    }
    full += "]";
    ASSERT_GT(full.size(), 255u);
    EXPECT_EQ(take_text(backend_errors_membuf()), full);  // no limit there
    std::string cut = text_or_null(backend_errors_string());
    ASSERT_LE(cut.size(), 255u);
    ASSERT_GE(cut.size(), 5u);
    EXPECT_EQ(cut.substr(cut.size() - 5), " ...]");
    // Dropping the 5-character tail leaves the bracket and the whole entries, 17 characters for
    // each entry kept. Fourteen entries give 238, or 243 with the tail; a fifteenth would give 260
    // and not fit.
    std::string kept = cut.substr(0, cut.size() - 5);
    EXPECT_EQ(full.compare(0, kept.size(), kept), 0) << cut;
    EXPECT_EQ(full[kept.size()], ' ') << "cut inside an entry: " << cut;
    // One more entry with its space costs 17 characters, so this fails if an entry that had room
    // was left out: 13 entries would give 221 + 17 = 238.
    EXPECT_GT(kept.size() + 17, 250u) << "cut too early: " << cut;
}

TEST_F(ErrorsTest, LastErrorFamilyRecordsAndReturns) {
    struct Case {
        const char *name;
        int code;
        const char *msg;
        bool takes_errno;
        // One signature for the whole family, so that a single loop can run it. Lambdas drop the
        // arguments a function doesn't take, and those for the null-returning functions turn
        // nullptr into r and anything else into 1, which then fails the comparison with -15.
        int (*ret)(int, int, const char *);
    };
    const Case cases[] = {
        {"ret", 568, nullptr, false, [](int r, int c, const char *) { return add_error_ret(r, c); }},
        {"ret code 0", 0, nullptr, false, [](int r, int c, const char *) { return add_error_ret(r, c); }},
        {"ret_msg", 568, "catalog", false, add_error_ret_msg},
        {"ret_errno", 568, nullptr, true,
         [](int r, int c, const char *) { return add_error_ret_errno(r, c); }},
        {"ret_errno_msg", 568, "catalog", true, add_error_ret_errno_msg},
        {"null", 568, nullptr, false,
         [](int r, int c, const char *) { return add_error_null(r, c) == nullptr ? r : 1; }},
        {"null_msg", 568, "catalog", false,
         [](int r, int c, const char *m) { return add_error_null_msg(r, c, m) == nullptr ? r : 1; }},
        {"null_errno", 568, nullptr, true,
         [](int r, int c, const char *) { return add_error_null_errno(r, c) == nullptr ? r : 1; }},
        {"null_errno_msg", 568, "catalog", true, [](int r, int c, const char *m) {
             return add_error_null_errno_msg(r, c, m) == nullptr ? r : 1;
         }},
    };
    for (const Case &c : cases) {
        clear_engine_errors();
        std::string msg_copy = c.msg ? c.msg : "";
        errno = 5;
        EXPECT_EQ(c.ret(-15, c.code, c.msg ? msg_copy.c_str() : nullptr), -15) << c.name;
        // Overwrites the same buffer in place, so a record that had kept only the pointer would
        // now read as '#' characters.
        msg_copy.assign(msg_copy.size(), '#');  // the record keeps its own copy
        LastError rec;
        get_last_error(&rec);
        EXPECT_EQ(rec.result, -15) << c.name;
        EXPECT_EQ(rec.code, uint32_t(c.code)) << c.name;
        EXPECT_EQ(rec.sys_errno, c.takes_errno ? 5 : 0) << c.name;
        EXPECT_EQ(text_or_null(rec.text), c.msg ? c.msg : "(null)") << c.name;
        EXPECT_EQ(last_error_result(), -15) << c.name;
        // Code 0 still fills the last-error record but adds no entry to the list.
        EXPECT_EQ(engine_error_count(), c.code ? 1 : 0) << c.name;
    }
    clear_last_error();
    LastError rec;
    get_last_error(&rec);
    EXPECT_EQ(rec.result, 0);
    EXPECT_EQ(rec.code, 0u);
    EXPECT_EQ(rec.text, nullptr);
}

TEST_F(ErrorsTest, ClearEngineErrorsLeavesBackendAndOtherThreads) {
    add_error(3);
    add_backend_error(4);
    add_error_ret_msg(-1, 7, "main");

    // The two threads take turns through stage: the other thread records its error and sets 1,
    // this one clears and sets 2, and only then does the other read its record. Without this order
    // the clear could run before there was anything to keep.
    std::mutex m;
    std::condition_variable cv;
    int stage = 0;
    LastError seen{};
    std::thread other([&] {
        add_error_ret_msg(-2, 8, "other");
        std::unique_lock<std::mutex> lock(m);
        stage = 1;
        cv.notify_all();
        cv.wait(lock, [&] { return stage == 2; });
        get_last_error(&seen);
        // The text is compared inside the thread that recorded it; after the join only the plain
        // numbers in seen are used.
        EXPECT_STREQ(seen.text, "other");
    });
    {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return stage == 1; });
    }
    clear_engine_errors();
    {
        // stage changes under the mutex, so the waiting thread can't test it and then miss the
        // notification.
        std::lock_guard<std::mutex> lock(m);
        stage = 2;
    }
    cv.notify_all();
    other.join();

    EXPECT_EQ(engine_error_count(), 0);
    EXPECT_EQ(text_or_null(backend_errors_string()), "[4]");
    // Clearing the engine list also resets the last error of the calling thread, which was -1.
    EXPECT_EQ(last_error_result(), 0);
    EXPECT_EQ(seen.result, -2);
    EXPECT_EQ(seen.code, 8u);
}

TEST_F(ErrorsTest, ConcurrentAddersCountEveryRepeat) {
    log_set_path("");  // keep the test about the list, not the log
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
        threads.emplace_back([] {
            for (int i = 0; i < 1000; i++) add_error(7);
        });
    }
    for (auto &th : threads) th.join();
    // Four threads with 1000 adds each must end as one entry. A lost increment would lower the
    // number, and a second entry for 7 would show as another item.
    EXPECT_EQ(text_or_null(engine_errors_string()), "[4000*7]");
}

}  // namespace

namespace {

// The words kept beside the codes: the first text of a code (a failure
// repeated per file names the first file), the system's text of an errno,
// the first errno remembered, and everything gone when the list is emptied.
TEST_F(ErrorsTest, TextsKeepTheFirstOfEachCodeWithTheSystemsWords) {
    add_error_textf_errno(368, ENOSPC, "Can't write \"%s\"", "/d/one.jpg");
    add_error_textf_errno(368, EIO, "Can't write \"%s\"", "/d/two.jpg");
    add_error_text(0, "No file system was found");
    add_error_text(0, "No file system was found");  // the same words once
    add_error_text_errno(0, 0, "Nothing was recognised");
    // The second 368 brings no text, as that code already has one. Code 0 is compared by its words
    // instead, so two different texts under it both stay. An errno of 0 adds no system text after
    // the message.
    EXPECT_EQ(engine_error_texts(),
              "Can't write \"/d/one.jpg\": No space left on device\n"
              "No file system was found\n"
              "Nothing was recognised\n");
    EXPECT_EQ(engine_error_text_count(), 3);
    EXPECT_EQ(engine_first_errno(), ENOSPC);
    // The codes go on the list as the errno adders put them; text-only
    // entries add none.
    EXPECT_EQ(text_or_null(engine_errors_string_or_null()), "[28368 5368]");
    clear_engine_errors();
    EXPECT_EQ(engine_error_texts(), "");
    EXPECT_EQ(engine_first_errno(), 0);

    // add_error_errno's errno counts as the first failed call's too.
    errno = EROFS;
    add_error_errno(482);
    // EACCES comes second, so it must not replace the EROFS remembered from the call before.
    add_error_text_errno(0, EACCES, "later");
    EXPECT_EQ(engine_first_errno(), EROFS);
}

TEST_F(ErrorsTest, TextsAreBoundedInCountAndLength) {
    for (int i = 0; i < kErrorTexts + 4; i++) add_error_textf(0, "failure %d", i);
    EXPECT_EQ(engine_error_text_count(), kErrorTexts);
    const std::string all = engine_error_texts();
    // The literals 15 and 16 fit only while kErrorTexts is 16; change them together with it.
    EXPECT_NE(all.find("failure 15\n"), std::string::npos);
    EXPECT_EQ(all.find("failure 16"), std::string::npos);
    clear_engine_errors();
    // A long text of two-byte characters is cut before a whole character.
    std::string long_text;
    // 600 characters of two bytes make 1200 bytes. The cut is tested only while that is more than
    // kErrorTextSize.
    for (int i = 0; i < 600; i++) long_text += "\xc3\xa9";
    add_error_text(0, long_text.c_str());
    const std::string kept = engine_error_texts();
    ASSERT_EQ(kept.back(), '\n');
    EXPECT_LT(kept.size() - 1, kErrorTextSize);
    // An even number of bytes means no character was split; the newline that ends the text isn't
    // counted.
    EXPECT_EQ((kept.size() - 1) % 2, 0u);
    EXPECT_EQ(kept.substr(0, kept.size() - 1), long_text.substr(0, kept.size() - 1));
}

}  // namespace
