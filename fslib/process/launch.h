#pragma once
// Starts a system tool and waits for it, with its standard output and
// standard error on /dev/null.

// Starts path with posix_spawn in the caller's environment. argv is the
// child's whole argument vector, its own argv[0] first, ending with a null
// pointer; a null argv passes path alone. The child keeps the caller's
// standard input and no other descriptor of ours. Answers the child's wait
// status (0 when it exited with 0), the posix_spawn error number when it could
// not be started (after "vxlaunch: posix_spawn failed for <path> (<errno>)" on
// standard error), or -1 when the child could not be waited for.
int vxlaunch(const char* path, char* const argv[]);
