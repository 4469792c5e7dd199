// The fatal-signal handler of every Skarvel program: on SIGSEGV, SIGBUS,
// SIGILL, SIGFPE, SIGABRT or SIGTRAP it writes "<program>_<time>_<pid>.crash"
// (the signal and the call stack) into the user's DiagnosticReports folder,
// then lets the signal end the process as it would have.
#pragma once

#include <sys/types.h>

#include <string>

// "<home>/.local/state/skarvel/DiagnosticReports".
std::string crash_reports_folder(const std::string &home);

// Opens home under the owner's file-system identity, keeps it open and
// installs the handler. On a crash the folder is made (what is missing,
// mode 0700, as the owner, following no link below home, refused when it
// belongs to someone else) and the report created in it without following
// a link, never over an existing file, and given to owner and group. False
// when home cannot be opened; the handler is then not installed.
bool crash_handler_install(const char *program, const std::string &home, uid_t owner, gid_t group);

// For the process's real user (the one behind pkexec or sudo for a root
// process): a process running as that user takes $HOME (else the password
// entry's home), a root one working for another user that user's home.
bool crash_handler_install_for_user(const char *program);

// The report's file name for a signal at that time (seconds since 1970,
// written as UTC "YYYY-MM-DD-HHMMSS") in that process; what the handler
// uses, made without allocating. False when it does not fit.
bool crash_report_name(const char *program, long long time, long pid, char *out, size_t size);
