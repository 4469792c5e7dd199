// System facts for the log header and memory monitor.
#pragma once

#include <sys/types.h>
#include <cstdint>

enum { CPU_TYPE_CODE_X86 = 7, CPU_TYPE_CODE_PPC = 18, CPU_TYPE_CODE_PPC64 = 0x1000012 };

// "x86", "ppc", "ppc64" or "unknown".
const char *cpu_type_name(int cpu_type);
// "<model> <cpu> <GHz>GHz <size> RAM" in a static buffer.
const char *hw_info_text();
// The kernel release; "0.0.0" when it cannot be had.
const char *os_release_text();
// The three numbers of the release (0 when missing).
void os_version_numbers(int *major, int *minor, int *patch);
// The system's minor version index for the kernel's major number (-1 and a
// minor of -1 when unknown); minor receives the kernel's minor number.
void darwin_to_osx_version(int *index, int *minor);
// The real user's home folder, else $HOME, else ".".
const char *home_folder();
// The process's virtual size in bytes; -1 when it cannot be read.
int64_t process_vm_size(pid_t pid);
