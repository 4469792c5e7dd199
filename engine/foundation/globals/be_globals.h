// Process-wide settings of the backend, filled by SKBackend's main from its
// command line and read by the foundation and every later layer.
#pragma once

#include <sys/types.h>

#include <cstddef>

// Workspace location ("-workspace"); "/var/tmp" when empty.
const char *be_workspace_location();
void be_set_workspace_location(const char *path);

// Workspace folder name ("-workspacename"), default "SkarvelWorkspace".
const char *be_workspace_name();
void be_set_workspace_name(const char *name);

// The user's home folder given with "-uhome" (empty when none was given).
const char *be_user_home();
void be_set_user_home(const char *path);

// Application name ("-appname"), default "Skarvel 3". A name with "/" or
// ".." is refused (the old name stays).
const char *be_app_name();
void be_set_app_name(const char *name);

// "<home>/.config/<app name>": the engine's settings and definition files.
// Rebuilt whenever the home folder or the application name changes.
const char *be_app_support_dir();

// Non-zero when running in the recovery boot environment (both
// /etc/rc.cdrom and /etc/rc.install exist). The root is injectable for tests.
int be_boot_environment();
int be_boot_environment_at(const char *root);

// Engine version numbers, written into every scan archive.
int be_major_version();
int be_minor_version();
int be_build_number();
int be_version_minor();
int be_version_patch();
// The version texts ("4.0.0" and the build number); empty when unknown.
const char *be_version_string();
const char *be_bundle_version_string();
// Sets the texts and parses "%d.%d.%d" and "%d" (missing numbers are 0);
// -1 when the major number is neither 3 nor 4.
int be_set_version(const char *short_version, const char *bundle_version);

// "-ide" (keep the status block), "-ctrl" (Control held at launch),
// "-appstore" (recorded only) and "-strings" (null when not given).
int be_ide_mode();
int be_ctrl_launch();
unsigned char be_appstore();
const char *be_strings_file();
void be_set_flags(int ide, int ctrl, unsigned char appstore);
void be_set_strings_file(const char *path);
// The system's text for errnum, into buffer (thread-safe).
void be_strerror_r(int errnum, char *buffer, size_t size);

// The localisation folder "<resources>/<lang>.lproj"; valid for the life of
// the process.
const char *be_localized_dir();
void be_set_localized_dir(const char *resources_dir, const char *language);

// Folder given on the command line for the "-tables" output (empty: none).
const char *be_tables_dir();
void be_set_tables_dir(const char *path);

// The real user behind this process: PKEXEC_UID, else SUDO_UID/SUDO_GID,
// else getuid()/getgid(). Decided once, at the first call (or by
// be_init_real_user); everything given to "the real user" uses it.
uid_t be_real_uid();
gid_t be_real_gid();
// The real user's home folder from the password database ("" if unknown);
// never root's home when the backend runs as root for another user.
const char *be_real_home();
// Re-read the identity from the environment (start-up and tests).
void be_init_real_user();

// For its scope the calling thread reaches files as the real user (file-system
// uid and gid) when the process is root acting for someone else: paths the
// user controls are then walked with exactly the user's rights.
class BeAsRealUser {
  public:
    BeAsRealUser();
    ~BeAsRealUser();
    BeAsRealUser(const BeAsRealUser &) = delete;
    BeAsRealUser &operator=(const BeAsRealUser &) = delete;

  private:
    uid_t old_uid_ = 0;
    gid_t old_gid_ = 0;
    bool switched_ = false;
};
