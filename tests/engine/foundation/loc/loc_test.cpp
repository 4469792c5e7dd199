#include "engine/foundation/loc/loc.h"

#include "engine/foundation/errors/errors.h"
#include "engine/foundation/globals/be_globals.h"
#include "engine/foundation/log/log.h"
#include "engine/foundation/membuf/membuf.h"
#include "tests/support/temp_files.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The string table is process-wide and loaded once, so every scenario runs
// in a fresh child process; its failures are printed there and fail the test.
void in_child(const std::function<void()> &body) {
    fflush(nullptr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        body();
        fflush(nullptr);
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the scenario failed (see above)";
}

int count_of(const std::string &text, const std::string &what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

const char kTable[] =
    "/* Engine texts, German.\n   \"Not\" = \"a statement\"; */\n"
    "\"Errors: %s\" = \"Fehler: %s\";\n"
    "// \"Scanning\" = \"commented out\";\n"
    "\"Scanning\" = \"Durchsuchen\";\n"
    "\"General\"\t=\t\"Allgemein\" ;\n"
    "\"Scanning\" = \"second definition\";\n"
    "\"Quote \\\"q\\\"\" = \"Zitat \\\"z\\\" \\n\";\n"
    "'Single' = 'quoted';\n"
    "\"Progress\" = \"Fortschritt\";\n"
    "\"Bad count %d\" = \"Falsch %s\";\n"
    "\"Swap %s %s\" = \"Tausch %2$s %1$s\";\n"
    "\"Long\" = \"0123456789\";\n";

class Localisation : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.ok());
        fs::create_directories(lproj());
    }
    fs::path lproj() const { return dir.path() / "German.lproj"; }
    void write_table(const std::string &text) const {
        std::ofstream(lproj() / "Localizable.strings", std::ios::binary) << text;
    }
    // In the child: the engine's folders and log point into the test folder.
    void start_engine() const {
        be_set_localized_dir(dir.path().c_str(), "German");
        fs::remove(dir.path() / "log.txt");
        log_set_path((dir.path() / "log.txt").c_str());
        clear_engine_errors();
    }
    std::string log_text() const { return sktest::read_file(dir.path() / "log.txt"); }

    sktest::TempDir dir{"skloc"};
};

}  // namespace

TEST_F(Localisation, TableWithCommentsDuplicatesAndMarkOrBom) {
    for (const std::string bom : {"", "\xEF\xBB\xBF"}) {
        write_table(bom + kTable);
        in_child([&] {
            start_engine();
            loc_set_table_name("Localizable.strings");
            EXPECT_STREQ(loc_str("Errors: %s"), "Fehler: %s");
            EXPECT_STREQ(loc_str("Scanning"), "Durchsuchen");  // the first definition wins
            EXPECT_STREQ(loc_str("General"), "Allgemein");
            EXPECT_STREQ(loc_str("Quote \"q\""), "Zitat \"z\" n");
            // The single-quoted statement is refused without costing the next one.
            EXPECT_STREQ(loc_str("Progress"), "Fortschritt");
            const char *missing = "Not in the table";
            EXPECT_EQ(loc_str(missing), missing);
            EXPECT_EQ(loc_str("Single"), std::string("Single"));
            EXPECT_EQ(loc_str("Not"), std::string("Not"));
            EXPECT_EQ(loc_str(nullptr), nullptr);
            EXPECT_STREQ(engine_errors_string_or_null(), "[548]");
            const std::string log = log_text();
            EXPECT_EQ(count_of(log, "Loading strings from " + (lproj() / "Localizable.strings").string()), 1);
            EXPECT_EQ(count_of(log, "Bad strings format near line 4"), 1);
            EXPECT_EQ(count_of(log, "String hash table 8 strings"), 1);
        });
    }
}

TEST_F(Localisation, MarkingSwitchingOffAndBuffers) {
    write_table(kTable);
    in_child([&] {
        start_engine();
        loc_set_table_name("Localizable.strings");
        loc_set_marking(5);
        EXPECT_EQ(loc_marking(), 1);
        EXPECT_STREQ(loc_str("General"), "<Allgemein>");
        const char *key = "Untranslated";
        EXPECT_EQ(loc_str(key), key);
        // Eight marked results stay valid at once.
        std::vector<const char *> marked;
        for (int i = 0; i < 8; i++) marked.push_back(loc_str(i % 2 ? "General" : "Scanning"));
        for (int i = 0; i < 8; i++) EXPECT_STREQ(marked[i], i % 2 ? "<Allgemein>" : "<Durchsuchen>");
        loc_set_marking(0);

        char small[5] = "Long";
        EXPECT_EQ(loc_translate_in_place(small, sizeof small), -1);
        EXPECT_STREQ(small, "0123");
        EXPECT_STREQ(engine_errors_string_or_null(), "[548 546]");
        EXPECT_EQ(count_of(log_text(), "Localized string too big: \"Long\" = \"0123456789\""), 1);
        char fits[11] = "Long";
        EXPECT_EQ(loc_translate_in_place(fits, sizeof fits), 1);
        EXPECT_STREQ(fits, "0123456789");
        char none[16] = "Nothing";
        EXPECT_EQ(loc_translate_in_place(none, sizeof none), 0);
        EXPECT_STREQ(none, "Nothing");

        EXPECT_STREQ(loc_path("General/Scanning/Other"), "Allgemein/Durchsuchen/Other");
        EXPECT_STREQ(loc_path("/General//x"), "/Allgemein//x");
        char out[14];
        EXPECT_EQ(loc_path_into("General/Scanning", out, sizeof out), 0);
        EXPECT_STREQ(out, "Allgemein/Dur");  // cut where the buffer filled up
        EXPECT_STREQ(engine_errors_string_or_null(), "[548 546 550]");
        MemBuf *joined = loc_path_components("General/Scanning");
        EXPECT_STREQ(joined->data, "Allgemein/Durchsuchen");
        membuf_free(joined);
        joined = loc_path_components("/General//Scanning/");
        EXPECT_STREQ(joined->data, "Allgemein/Durchsuchen");
        membuf_free(joined);

        EXPECT_EQ(loc_string("General"), "Allgemein");
        EXPECT_EQ(loc_string(nullptr), "");
        const std::string untranslated = "Other";
        EXPECT_EQ(loc_str_from_string(untranslated), untranslated.c_str());
        EXPECT_EQ(loc_string_from_string("Scanning"), "Durchsuchen");
        EXPECT_EQ(string_from_cstr(nullptr), "");

        loc_set_enabled(0);
        EXPECT_STREQ(loc_str("General"), "General");
    });
}

TEST_F(Localisation, TranslatedFormatsMustTakeTheKeysArguments) {
    write_table(std::string(kTable) + "\"%ld %s\" = \"%ltd %s\";\n");
    in_child([&] {
        start_engine();
        loc_set_table_name("Localizable.strings");
        EXPECT_EQ(loc_string_format("Errors: %s", "disk"), "Fehler: disk");
        EXPECT_EQ(loc_string_format("Swap %s %s", "a", "b"), "Tausch b a");
        // "%s" in place of "%d" would read an int as a pointer: the key is used.
        EXPECT_EQ(loc_string_format("Bad count %d", 7), "Bad count 7");
        // "%ltd" is skipped by the C library, so "%s" would read the long.
        EXPECT_EQ(loc_string_format("%ld %s", 5L, "files"), "5 files");
        EXPECT_EQ(count_of(log_text(), "Localized format does not match its key"), 2);
        EXPECT_EQ(loc_string_format("Untranslated %d%%", 50), "Untranslated 50%");
        MemBuf *mb = membuf_new();
        loc_membuf_printf(mb, "Errors: %s", "one");
        loc_membuf_printf(mb, ", %d", 2);
        EXPECT_EQ(std::string(mb->data, size_t(mb->count)), "Fehler: one, 2");
        membuf_free(mb);
    });
}

TEST_F(Localisation, FormatCheckComparesArgumentTypes) {
    const struct {
        const char *key, *translation;
        bool used;
    } cases[] = {
        {"A %d of %d", "B %d von %d", true},   {"C %s", "D %d", false},
        {"E %ld", "F %d", false},              {"G %.*f", "H %.*f", true},
        {"I %.*f", "J %f", false},             {"K %s %d", "L %2$d %1$s", true},
        {"M %s %d", "N %2$d", false},          {"O %s", "P %s%n", false},
        {"Q 50%%", "R 50%% %s", false},        {"S %lld", "T %llu", false},
        {"S2 %lld", "T2 %lld", true},          {"S3 %zu %hhx", "T3 %zu %hhx", true},
        // Modifiers the C library reads otherwise or skips: the next
        // conversion would take the wrong argument.
        {"e %f", "f %llf", false},             {"g %f", "h %qf", false},
        {"i %ld %s", "j %ltd %s", false},      {"k %ld %s", "l %lt %s", false},
        {"m %Lf", "n %f", false},              {"o %d", "p %i", false},
        {"U %s", "V %1$s %s", false},          {"W %m", "X %m", true},
        {"Y %-08.3Lf", "Z %Lf", true},         {"a %c", "b %p", false},
    };
    std::string table;
    for (const auto &c : cases) table += std::string("\"") + c.key + "\" = \"" + c.translation + "\";\n";
    write_table(table);
    in_child([&] {
        start_engine();
        loc_set_table_name("Localizable.strings");
        for (const auto &c : cases)
            EXPECT_STREQ(loc_str_format(c.key), c.used ? c.translation : c.key) << c.key;
    });
}

TEST_F(Localisation, MissingTableAnswersKeysAndIsTriedOnce) {
    in_child([&] {
        start_engine();
        // Before the table is named nothing is read.
        EXPECT_STREQ(loc_str("General"), "General");
        EXPECT_EQ(count_of(log_text(), "Loading strings"), 0);
        loc_set_table_name("Localizable.strings");
        const char *key = "General";
        EXPECT_EQ(loc_str(key), key);
        EXPECT_EQ(loc_str(key), key);
        write_table(kTable);  // too late: a failed read is not retried
        EXPECT_EQ(loc_str(key), key);
        const std::string log = log_text();
        EXPECT_EQ(count_of(log, "Loading strings from"), 1);
        EXPECT_EQ(count_of(log, "Can't load strings from"), 1);
        EXPECT_EQ(engine_error_count(), 0);
    });
}

TEST_F(Localisation, UnusableTableIsReadAgainUntilItParses) {
    const struct {
        std::string text;
        const char *errors;
    } cases[] = {
        {"\"General\" = ", "[547]"},
        {"\"General\" \"Allgemein\" ;\n", "[547]"},
        {"\"a\" = \"b\"\n\"c\" = \"d\"\n", "[]"},  // no statement end at all
        {"\"a\" = 'b';\n\"c\" : \"d\";\n", "[2*548 549]"},
    };
    for (const auto &c : cases) {
        write_table(c.text);
        in_child([&] {
            start_engine();
            EXPECT_EQ(loc_load_table("/any/where/Localizable.strings"), -1);
            const char *errors = engine_errors_string_or_null();
            EXPECT_EQ(std::string(errors ? errors : "[]"), c.errors) << c.text;
            EXPECT_STREQ(loc_str("General"), "General");
            EXPECT_EQ(count_of(log_text(), "Loading strings from"), 2) << c.text;
            write_table(kTable);
            EXPECT_STREQ(loc_str("General"), "Allgemein");
            EXPECT_EQ(count_of(log_text(), "Loading strings from"), 3);
        });
    }
}

TEST_F(Localisation, RacingFirstLookupsLoadOnce) {
    write_table(kTable);
    in_child([&] {
        start_engine();
        loc_set_table_name("Localizable.strings");
        constexpr int kThreads = 8;
        std::atomic<int> ready{0};
        std::vector<std::string> seen(kThreads);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; t++) {
            threads.emplace_back([&, t] {
                ready++;
                while (ready.load() < kThreads) {
                }
                seen[size_t(t)] = loc_str("Scanning");
            });
        }
        for (auto &th : threads) th.join();
        for (const std::string &s : seen) EXPECT_EQ(s, "Durchsuchen");
        EXPECT_EQ(count_of(log_text(), "Loading strings from"), 1);
    });
}

TEST_F(Localisation, LoadTableTakesTheLastComponentAsName) {
    std::ofstream(lproj() / "Other.strings") << "\"General\" = \"Autre\";\n";
    in_child([&] {
        start_engine();
        EXPECT_EQ(loc_load_table("somewhere/else/Other.strings"), 0);
        EXPECT_STREQ(loc_str("General"), "Autre");
        // Loaded once for the life of the process.
        write_table(kTable);
        EXPECT_EQ(loc_load_table("Localizable.strings"), 0);
        EXPECT_STREQ(loc_str("General"), "Autre");
    });
    in_child([&] {
        start_engine();
        EXPECT_EQ(loc_load_table(("dir/" + std::string(64, 'n')).c_str()), -1);
        EXPECT_EQ(count_of(log_text(), "German.lproj/localized.strings"), 2);
    });
}
