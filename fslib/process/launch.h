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

#include <sys/types.h>

// Flags of the full launcher.
enum : unsigned {
  kLaunchCanonical = 1,  // keep line-by-line input on the child's terminal
  kLaunchExec = 2,       // replace this process with the program
  kLaunchWait = 4,       // wait for the child and answer its wait status
};

// The full launcher. With terminal_out the child runs on a new
// pseudo-terminal (echo off, non-canonical unless kLaunchCanonical; output
// processing kept, so a child's "\n" arrives as "\r\n") that is its standard
// input, output and error; terminal_out receives the controlling side, which
// the caller closes. Without it the child's output and error go to
// /dev/null and it keeps the caller's standard input. pid_out receives the
// child's id (-1 with kLaunchWait). Answers 0, an error number (after one
// "vxlaunch: ..." line on standard error), or with kLaunchWait the raw wait
// status. Nothing is handed out when the launch fails. kLaunchExec answers
// only when the program could not be started.
int vxlaunch(const char* path, char* const argv[], unsigned flags, pid_t* pid_out,
             int* terminal_out);
