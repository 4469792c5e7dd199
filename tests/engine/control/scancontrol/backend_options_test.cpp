// SKBackend's command line: the two passes, defaults and faults.
#include "engine/control/scancontrol/backend_options.h"

#include <gtest/gtest.h>

namespace {

// One command line with the result it must give. The expected option values are compared only when
// status is 0. Rows with status 1 leave them empty, because the loop turns to the next row once
// the message has been checked.
struct ArgCase {
    const char *what;
    std::vector<std::string> argv;  // after the program path
    int status;
    const char *app, *ui, *wsname, *workspace, *home, *lang;
    bool ctrl, ide;
    const char *message;  // the start of standard error's text (when status is 1)
};

// The workspace name is taken only beside an application name: "-workspacename Mine" alone yields
// SkarvelWorkspace, while the rows that give both keep WN and W. In the row with "stop", the later
// -ide, -bogus and bare -l would set a flag or be faults if they were read, yet the status is 0,
// ide stays false and the language stays English.
TEST(BackendOptions, ArgvTable) {
    const ArgCase cases[] = {
        {"defaults",
         {},
         0,
         "Skarvel 3",
         "com.quorbitlabs.skarvel",
         "SkarvelWorkspace",
         "",
         "",
         "English",
         false,
         false,
         ""},
        {"only a workspace name: both names fall back",
         {"-workspacename", "Mine"},
         0,
         "Skarvel 3",
         "com.quorbitlabs.skarvel",
         "SkarvelWorkspace",
         "",
         "",
         "English",
         false,
         false,
         ""},
        {"names in any order, also after flags",
         {"-ctrl", "-workspace", "/w", "-workspacename", "WN", "-ui", "u1", "-appname", "A"},
         0,
         "A",
         "u1",
         "WN",
         "/w",
         "",
         "English",
         true,
         false,
         ""},
        {"second pass stops at the first non-option",
         {"-appname", "A", "-workspacename", "W", "stop", "-ide", "-bogus", "-l"},
         0,
         "A",
         "com.quorbitlabs.skarvel",
         "W",
         "",
         "",
         "English",
         false,
         false,
         ""},
        {"-ui twice: the last wins",
         {"-ui", "first", "-ui", "second"},
         0,
         "Skarvel 3",
         "second",
         "SkarvelWorkspace",
         "",
         "",
         "English",
         false,
         false,
         ""},
        {"-ide and -uhome and -l",
         {"-ide", "-uhome", "/home/u", "-l", "French"},
         0,
         "Skarvel 3",
         "com.quorbitlabs.skarvel",
         "SkarvelWorkspace",
         "",
         "/home/u",
         "French",
         false,
         true,
         ""},
        {"-appname without value",
         {"-appname"},
         1,
         "",
         "",
         "",
         "",
         "",
         "",
         false,
         false,
         "Missing -appname argument\n"},
        {"-ui without value",
         {"-ui"},
         1,
         "",
         "",
         "",
         "",
         "",
         "",
         false,
         false,
         "Missing -ui argument\n"},
        {"-workspacename without value",
         {"-workspacename"},
         1,
         "",
         "",
         "",
         "",
         "",
         "",
         false,
         false,
         "Missing -workspacename argument\n"},
        {"-workspace without value",
         {"-workspace"},
         1,
         "",
         "",
         "",
         "",
         "",
         "",
         false,
         false,
         "Missing -workspace argument\n"},
        {"-uhome without value",
         {"-uhome"},
         1,
         "",
         "",
         "",
         "",
         "",
         "",
         false,
         false,
         "Missing -uhome argument\n"},
        {"-strings without value",
         {"-strings"},
         1,
         "",
         "",
         "",
         "",
         "",
         "",
         false,
         false,
         "Missing -strings argument\n"},
        {"-l without value",
         {"-l"},
         1,
         "",
         "",
         "",
         "",
         "",
         "",
         false,
         false,
         "Missing -l argument\n"},
        {"-tables is listed but not taken",
         {"-tables", "/t"},
         1,
         "",
         "",
         "",
         "",
         "",
         "",
         false,
         false,
         "Unknown option \"-tables\"\nUsage: /p/SKBackend [options]\n"},
    };
    for (const ArgCase &c : cases) {
        // The program path must be element 0, since the parser skips it as an option and prints it
        // in the usage line, as the -tables row expects.
        std::vector<std::string> argv{"/p/SKBackend"};
        argv.insert(argv.end(), c.argv.begin(), c.argv.end());
        // Fresh options for each row, so that a value set by one command line cannot satisfy the
        // expectations of the next.
        BackendOptions o;
        std::string err;
        ASSERT_EQ(backend_parse_args(argv, &o, &err), c.status) << c.what << ": " << err;
        if (c.status != 0) {
            // rfind with position 0 matches at the very start or not at all, so this is a prefix
            // test. It lets the -tables row name just the first two lines of a longer text, which
            // UsageTextIsExact compares in full.
            EXPECT_EQ(err.rfind(c.message, 0), 0u) << c.what << ": " << err;
            continue;
        }
        EXPECT_EQ(o.app_name, c.app) << c.what;
        EXPECT_EQ(o.ui, c.ui) << c.what;
        EXPECT_EQ(o.workspace_name, c.wsname) << c.what;
        EXPECT_EQ(o.workspace, c.workspace) << c.what;
        EXPECT_EQ(o.user_home, c.home) << c.what;
        EXPECT_EQ(o.language, c.lang) << c.what;
        EXPECT_EQ(o.ctrl, c.ctrl) << c.what;
        EXPECT_EQ(o.ide, c.ide) << c.what;
    }
}

TEST(BackendOptions, UsageTextIsExact) {
    BackendOptions o;
    std::string err;
    // The bare name "SKB" must come back unchanged in the usage line. The list in that text also
    // names -tables, which the parser refuses like any unknown option, and it does not name -ctrl
    // or -ide, which the parser accepts.
    ASSERT_EQ(backend_parse_args({"SKB", "-x"}, &o, &err), 1);
    EXPECT_EQ(err,
              "Unknown option \"-x\"\n"
              "Usage: SKB [options]\n"
              "Options:\n"
              "   -appname           Name of application\n"
              "   -workspacename     Name of workspace (e.g. SkarvelWorkspace)\n"
              "   -ui name           Connect to UI server connection 'name'\n"
              "   -l  language       Use 'language' as localization\n"
              "   -tables dir        Generate strings tables to directory dir\n"
              "   -strings file      Generate English localization strings for FMs/GFMs and append "
              "to file\n"
              "   -uhome dir         User's home directory is 'dir'\n");
}

TEST(BackendOptions, LongValuesAreCut) {
    BackendOptions o;
    std::string err;
    // 400 characters exceed each limit tested here. An overlong value is shortened and the status
    // stays 0: 99 characters remain of the two names, 255 of the UI connection and 31 of the
    // language.
    std::string long_name(400, 'n');
    ASSERT_EQ(backend_parse_args({"p", "-appname", long_name, "-workspacename", long_name, "-ui",
                                  long_name, "-l", long_name},
                                 &o, &err),
              0);
    EXPECT_EQ(o.app_name.size(), 99u);
    EXPECT_EQ(o.workspace_name.size(), 99u);
    EXPECT_EQ(o.ui.size(), 255u);
    EXPECT_EQ(o.language.size(), 31u);
}

TEST(BackendOptions, BundleOfBothLayouts) {
    // The ending /lib/skarvel/Helpers is taken off, with or without a slash after it. When nothing
    // is left in front, the answer is "/" and not an empty text. Paths without exactly that ending
    // come back whole: in the last row "notlib" and "Helpers2" contain the words but are other
    // folder names.
    const std::pair<const char *, const char *> cases[] = {
        {"/opt/skarvel/lib/skarvel/Helpers", "/opt/skarvel"},
        {"/b/stage/lib/skarvel/Helpers/", "/b/stage"},
        {"/lib/skarvel/Helpers", "/"},
        {"/usr/local/bin", "/usr/local/bin"},  // a development copy run in place
        {"/x/notlib/skarvel/Helpers2", "/x/notlib/skarvel/Helpers2"},
    };
    for (const auto &[exec, bundle] : cases) EXPECT_EQ(backend_bundle_dir(exec), bundle) << exec;
}

}  // namespace
