// Other processes, this program's path and random bytes.
#pragma once

#include <QString>

#include <cstddef>
#include <string>

namespace VXProcess {
// A process whose command name (the kernel's, at most 15 characters) is
// exactly name.
bool isProcessRunning(const QString &name);
// Another copy of this application runs for the real user: it holds the
// lock "Skarvel.lock" in the user's link folder. The first call takes the
// lock for this process when it is free.
bool isAnotherCopyRunning();
// Ends the real user's processes of that command name: SIGTERM, then
// SIGKILL after 2 s. True when one matched and ended.
bool kill(const QString &name);
// Where the lock lives (tests point it elsewhere); "" restores the default.
void setLockFolder(const QString &folder);
}  // namespace VXProcess

namespace VX {
// length bytes from the kernel's random source. A machine that cannot give
// them ends the process with a message rather than hand out guessable bytes.
void random_bytes(void *buffer, size_t length);
// The running executable's path, "" when the system cannot tell.
std::string executable_path();
}  // namespace VX
