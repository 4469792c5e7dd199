// The backend as root acting for a real user (nobody): a root folder anyone
// may enter holds the user's home and a folder of the user's files, both
// owned by the user. Skipped unless run as root.
#pragma once

#include "engine/filemodules/gfm/gfm_module.h"
#include "engine/foundation/globals/be_globals.h"
#include "tests/engine/foundation/settings/settings_fixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

namespace sktest {

constexpr uid_t kRealUser = 65534;
constexpr gid_t kRealGroup = 65534;

template <class Base>
class AsRealUser : public Base {
  protected:
    void SetUp() override {
        Base::SetUp();
        if (this->IsSkipped() || this->HasFatalFailure()) return;
        if (geteuid() != 0) GTEST_SKIP() << "needs root";
        sudo_uid_.emplace("SUDO_UID", "65534");
        sudo_gid_.emplace("SUDO_GID", "65534");
        unsetenv("PKEXEC_UID");
        be_init_real_user();
        ASSERT_EQ(be_real_uid(), kRealUser);
        base_ = this->dir_.path() / "shared";
        std::filesystem::create_directories(base_);
        ::chmod(this->dir_.path().c_str(), 0755);
        ::chmod(base_.c_str(), 0755);
        uhome_ = base_ / "home";
        ufiles_ = base_ / "files";
        for (const std::filesystem::path &p : {uhome_, ufiles_}) {
            std::filesystem::create_directory(p);
            ASSERT_EQ(::chown(p.c_str(), kRealUser, kRealGroup), 0);
            ::chmod(p.c_str(), 0700);
        }
        be_set_user_home(uhome_.c_str());
        this->user = gfm_user_dir();
    }
    void TearDown() override {
        sudo_uid_.reset();
        sudo_gid_.reset();
        be_init_real_user();
        Base::TearDown();
    }

    std::optional<ScopedEnv> sudo_uid_, sudo_gid_;
    std::filesystem::path base_, uhome_, ufiles_;
};

}  // namespace sktest
