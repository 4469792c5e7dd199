// The backend as root for a real user (nobody here): the user's definition
// files are read, copied and removed with exactly that user's rights, and
// no link is followed on the way.
#include "tests/engine/filemodules/gfm/gfm_module_fixture.h"

#include "tests/engine/filemodules/gfm/gfm_as_user.h"

#include "engine/filemodules/gfm/gfm_user_files.h"
#include "tests/engine/foundation/settings/settings_fixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;
using sktest::def_text;

constexpr uid_t kUser = sktest::kRealUser;
constexpr gid_t kGroup = sktest::kRealGroup;

// AsRealUser is layered over the module fixture, so the backend runs as root while the files under
// test can belong to kUser. Only that difference lets the ownership and refusal checks below mean
// anything.
class GfmAsUser : public sktest::AsRealUser<sktest::GfmModuleTest> {
  protected:
    void SetUp() override {
        AsRealUser::SetUp();
        // A skip or fatal failure in the base SetUp only returns from that function, so it has to
        // be tested here before the module is touched.
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_NE(gfm_module_or_register(), nullptr);
    }
    GfmModule *gfm_module_or_register() { return registered(); }
    // A file of the user's (owned by them, mode 0600).
    std::string user_file(const std::string &name, const std::string &title) {
        const std::string p = (ufiles_ / name).string();
        sktest::write_text(p, sktest::encipher_text(def_text(title, title, "\"" + title + "\"")));
        // Root wrote the file, so it has to be handed over before the user can read it at mode
        // 0600. EXPECT is used because an ASSERT cannot return from a function that yields a
        // value.
        EXPECT_EQ(::chown(p.c_str(), kUser, kGroup), 0);
        ::chmod(p.c_str(), 0600);
        return p;
    }
};

TEST_F(GfmAsUser, TheUsersFileIsCopiedAsTheUser) {
    const std::string src = user_file("mine.gfm", "USERTYPE");
    EXPECT_EQ(gfm_load_file(src.c_str(), 0), 0);
    struct stat st {};
    // lstat rather than stat: a link left at the destination would show as a link here instead of
    // passing as the file behind it.
    ASSERT_EQ(::lstat((user / "mine.gfm").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, kUser);
    // The mask can only be read by setting it, so it is set to 0 and put straight back.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // The copy gets fresh permissions, not the 0600 of its source: with a mask of 022 this expects
    // 0644.
    EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask);
    ASSERT_EQ(::stat(user.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kUser);
    EXPECT_GE(find("USERTYPE"), 0);
}

TEST_F(GfmAsUser, AWrittenDefinitionFileIsTheUsersAndReplacedOnlyWhenAsked) {
    ASSERT_EQ(gfm_user_make_dirs(user.c_str()), 0);
    const std::string path = (user / "learned.agfm").string();
    MemBuf *body = membuf_alloc(0, 0);
    const std::string text = def_text("LEARNED", "LEARNED", "\"LEARNED\"");
    membuf_append(body, text.data(), int32_t(text.size()));
    char header[128];
    gfm_header_now(header, sizeof header);
    EXPECT_EQ(std::string(header).rfind("gfm file ", 0), 0u);
    // The last argument decides about an existing file: 0 refuses it with -EEXIST, 1 replaces it.
    // This first call finds the path free.
    ASSERT_EQ(gfm_write_enciphered(body, path.c_str(), header, 0), 0);
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kUser);
    EXPECT_EQ(gfm_write_enciphered(body, path.c_str(), header, 0), -EEXIST);
    EXPECT_EQ(gfm_write_enciphered(body, path.c_str(), header, 1), 0);
    // The longest name a folder holds still gets written.
    const std::string longest = (user / (std::string(250, 'a') + ".agfm")).string();
    // 250 letters and the five bytes of ".agfm" make 255, the usual Linux limit for one name. A
    // temporary name formed by adding to the full name would be too long here.
    EXPECT_EQ(gfm_write_enciphered(body, longest.c_str(), header, 0), 0);
    // Removed so that the count below sees only learned.agfm.
    fs::remove(longest);
    membuf_free(body);
    // No stray temporary file is left beside it.
    int entries = 0;
    for ([[maybe_unused]] const auto &e : fs::directory_iterator(user)) ++entries;
    EXPECT_EQ(entries, 1);
    EXPECT_EQ(gfm_load_dir(gfm_module(), user.c_str(), GFM_KIND_USER), 0);
    EXPECT_GE(find("LEARNED"), 0);
    EXPECT_EQ(def("LEARNED").priority, 2);
}

TEST_F(GfmAsUser, ARootOnlyFileCopiesNothing) {
    const std::string secret = (base_ / "secret.gfm").string();
    sktest::write_text(secret, sktest::encipher_text(def_text("SECRET", "SECRET", "\"SECRET\"")));
    ::chmod(secret.c_str(), 0600);
    // Root could read this file itself. The -4 therefore shows that the source is opened with the
    // user's rights.
    EXPECT_EQ(gfm_load_file(secret.c_str(), 0), -4);
    EXPECT_FALSE(fs::exists(user / "secret.gfm"));
    EXPECT_EQ(find("SECRET"), -1);
    // Nor can the user's request remove it.
    EXPECT_EQ(gfm_user_unlink(secret.c_str()), -EACCES);
    EXPECT_TRUE(fs::exists(secret));
}

TEST_F(GfmAsUser, ALinkAtTheDestinationIsReplacedNeverFollowed) {
    ASSERT_EQ(gfm_user_make_dirs(user.c_str()), 0);
    const std::string victim = (base_ / "victim").string();
    sktest::write_text(victim, "victim");
    ::chmod(victim.c_str(), 0666);  // writable by anyone who follows the link
    const fs::path dest = user / "types.gfm";
    ASSERT_EQ(::symlink(victim.c_str(), dest.c_str()), 0);
    // lchown changes the link itself, where chown would follow it and give the victim away.
    ASSERT_EQ(::lchown(dest.c_str(), kUser, kGroup), 0);
    const std::string src = user_file("types.gfm", "LINKED");
    struct Case {
        int answer, result;
    };
    // The destination exists, so the control's answer counts: 0 and 1 leave the link alone and
    // come back as -13 and -14, while 2 below replaces it.
    for (Case c : {Case{0, -13}, Case{1, -14}}) {
        control.answer = c.answer;
        EXPECT_EQ(gfm_load_file(src.c_str(), 0), c.result);
        EXPECT_TRUE(fs::is_symlink(dest));
    }
    control.answer = 2;
    EXPECT_EQ(gfm_load_file(src.c_str(), 0), 0);
    EXPECT_FALSE(fs::is_symlink(dest));
    EXPECT_TRUE(fs::is_regular_file(dest));
    // A copy that wrote through the link would have changed this text, as the victim's mode allows
    // it.
    EXPECT_EQ(sktest::read_file(victim), "victim");
    EXPECT_GE(find("LINKED"), 0);
}

TEST_F(GfmAsUser, ALinkOnTheWayIsRefused) {
    // The user's language folder is a link to a folder of root's.
    const fs::path target = base_ / "rootdir";
    fs::create_directory(target);
    ::chmod(target.c_str(), 0777);
    // Only the parent is made, leaving the last component free to become the link. The target's
    // mode 0777 rules out plain lack of rights as the reason for the refusal.
    ASSERT_EQ(gfm_user_make_dirs(user.parent_path().c_str()), 0);
    ASSERT_EQ(::symlink(target.c_str(), user.c_str()), 0);
    const std::string src = user_file("via.gfm", "VIALINK");
    EXPECT_NE(gfm_load_file(src.c_str(), 1), 0);
    EXPECT_FALSE(fs::exists(target / "via.gfm"));
    // And the folder is not read through it either.
    sktest::write_text((target / "planted.gfm").string(),
                       sktest::encipher_text(def_text("PLANTED", "PLANTED", "\"PLANTED\"")));
    EXPECT_EQ(gfm_load_dir(gfm_module(), user.c_str(), GFM_KIND_USER), -4);
    EXPECT_EQ(find("PLANTED"), -1);
    // A link as the source file is refused as well.
    const fs::path link = ufiles_ / "link.gfm";
    ASSERT_EQ(::symlink(src.c_str(), link.c_str()), 0);
    MemBuf *out = membuf_alloc(0, 0);
    EXPECT_EQ(gfm_user_read_file(link.c_str(), kGfmMaxFileBytes, out), -4);
    // The same file read by its real path succeeds, so the refusal above comes from the link and
    // not from the content.
    EXPECT_EQ(gfm_user_read_file(src.c_str(), kGfmMaxFileBytes, out), 0);
    EXPECT_EQ(gfm_user_read_file(src.c_str(), 10, out), -4);                // bounded
    EXPECT_EQ(gfm_user_read_file("/dev/zero", kGfmMaxFileBytes, out), -4);  // not regular
    membuf_free(out);
}

}  // namespace
