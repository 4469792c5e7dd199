#pragma once
// BSD file flags over the Linux inode flags. Only nodump, immutable and
// append-only have counterparts; a Linux flag reads as both its user and its
// system bit. Flags are read and set only through a descriptor of a regular
// file or a folder: opening a device runs its driver and a fifo blocks.
#include <cstdint>

namespace VX::FS::detail {

// The BSD bits that a Linux flag stands for.
constexpr uint32_t kMappedBsdFlags = 0x1 | 0x2 | 0x4 | 0x20000 | 0x40000;

uint32_t bsdFromLinux(unsigned linuxFlags);

// A descriptor fit for the flags ioctl: 0 with *fd set, 1 when the item is a
// link or a special file (it has no flags here), -1 with errno on failure.
int openForFlags(const char* path, int* fd);

// The BSD word of fd (0 on a file system without inode flags); 0 or -1.
int fdGetBsdFlags(int fd, uint32_t* word);
// The BSD word of path; links and special files read 0. 0 or -1.
int getBsdFlags(const char* path, uint32_t* word);

// Makes fd's Linux flags follow word. Only the bits in considered are
// compared with the current word; a changed user or system bit sets or
// clears its Linux flag; other Linux flags stay. *unsupported is set when
// word asks for a bit without a Linux counterpart. 0 or -1 (errno).
int fdApplyBsdFlags(int fd, uint32_t word, uint32_t considered, bool* unsupported);

}  // namespace VX::FS::detail
