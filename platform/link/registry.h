// Registered names: Unix-domain sockets in a folder of the real user, and the
// per-launch token that a launching program hands to the launched one.
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>

namespace sklink {

// The folder that holds the registered names. It must be a real folder (not a
// symbolic link) owned by the real user with mode 0700; any other is refused.
class Registry {
public:
    // /run/user/<uid>/skarvel where /run/user/<uid> exists, else
    // /tmp/skarvel-<uid>; uid is the real user's (be_real_uid), never taken
    // from the environment's runtime folder.
    static Registry user();
    explicit Registry(std::string dir) : dir_(std::move(dir)) {}

    const std::string &dir() const { return dir_; }
    // Checks the folder; with `create`, a missing folder is made first (as the
    // real user when this process runs as root for someone else). `missing`
    // tells a folder that is not there yet from one that is refused.
    bool check(bool create, std::string *why, bool *missing = nullptr) const;
    // The socket's path for a name. Names are plain file names of letters,
    // digits, '.', '_' and '-' that fit a socket address.
    bool socket_path(std::string_view name, std::string *path, std::string *why) const;

private:
    std::string dir_;
};

bool valid_name(std::string_view name);

// While alive, files this thread creates belong to the real user and are
// checked with the real user's rights (a backend running as root registers
// its name in the user's folder). Does nothing when not running as root for
// another user.
class AsRealUser {
public:
    AsRealUser();
    ~AsRealUser();
    AsRealUser(const AsRealUser &) = delete;
    AsRealUser &operator=(const AsRealUser &) = delete;

private:
    bool switched_ = false;
    uid_t old_uid_ = 0;
    gid_t old_gid_ = 0;
};

// 32 random bytes as 64 lower-case hex digits.
std::string make_token();
// The launching side writes the token and a newline (to the child's standard
// input); the launched side reads that one line. Tokens are 1 to 256 letters
// and digits.
bool write_token(int fd, std::string_view token);
bool read_token(int fd, std::string *token, std::string *why);

}  // namespace sklink
