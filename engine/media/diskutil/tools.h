// The system tools the disk verbs use (losetup, mkfs.hfsplus, umount), run
// through the command runner with an argument vector, never a shell.
#pragma once

#include <initializer_list>
#include <string>

struct MemBuf;

// Runs the named tool with args (args[0] is the tool's name) and appends
// what it printed to output (when given). Its exit status (0 success), or -1
// when it is not installed or could not be run.
int diskutil_run_tool(std::initializer_list<const char *> args, MemBuf *output);
