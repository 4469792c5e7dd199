// TempFiles: one folder of the workspace tree. Every file the engine keeps
// while it works is named through a node; nothing builds workspace paths by
// hand. A node without a parent is a root (the workspace itself); every
// other node names a folder relative to its parent.
//
// Every operation accepts a null node and answers NULL, -1, 0 or "".
#pragma once

#include <cstddef>
#include <cstdint>

struct File;
struct MemBuf;

struct TempFiles {
    TempFiles *parent;  // null for a root
    char *path;         // resolved absolute path of the folder, at most 1023 characters
};

// Makes the folder (and any missing parents) and its node. With a parent
// the name must be relative, without one absolute; a name longer than one
// character may not end in "/" (560). 561 when the path would not fit in
// 1024 bytes, 562 when it does not resolve. The first root made becomes the
// workspace root while none is recorded.
TempFiles *tf_new(TempFiles *parent, const char *name);
// Frees the node (the folder stays); forgets the workspace root when it is
// this node. Clears the pointer.
void tf_free(TempFiles **node);
// Moves a root to another existing folder: 563 for a relative path or a node
// with a parent, 564 when the path does not resolve. 0 or -1.
int ws_set_location(TempFiles *root, const char *path);

// The node's path, "/" and name (the node's path alone for a NULL name) in
// buf. 0, or -1 with buf emptied when there is no node or the path does not
// fit in size (a cut path would name another file).
int tf_path_into(const TempFiles *node, const char *name, char *buf, size_t size);
// The same path in a new pooled MemBuf (NUL just past the count), or NULL.
MemBuf *tf_path(const TempFiles *node, const char *name);
MemBuf *tf_own_path(const TempFiles *node);
// The file named by the decimal text of number.
int tf_numbered_path_into(const TempFiles *node, int number, char *buf, size_t size);
MemBuf *tf_numbered_path(const TempFiles *node, int number);

// file_open of the file in the node.
File *tf_open(const TempFiles *node, const char *name, const char *mode, uint32_t type);
// A stdio-stream File of the numbered file.
File *tf_open_numbered(const TempFiles *node, int number, const char *mode);
// -1 without node or without a non-empty name (never unlinks the folder).
int tf_unlink(const TempFiles *node, const char *name);
int tf_unlink_numbered(const TempFiles *node, int number);
int tf_rename(const TempFiles *node, const char *old_name, const char *new_name);
int tf_rename_numbered(const TempFiles *node, int number, const char *new_name);
// Copies a file between nodes: 0, -1 (a node, a path or a file missing),
// -3 (short write), -10 (no buffer), -34 (a read of the source failed). A
// failed copy may leave a partial destination.
int tf_copy(const TempFiles *src, const char *src_name, const TempFiles *dst, const char *dst_name);
// Bytes by stat; 0 when it fails.
int64_t tf_file_size(const TempFiles *node, const char *name);
// 0 when the file exists or was created empty; -1 otherwise.
int tf_touch(const TempFiles *node, const char *name);

// The whole file in a new pooled MemBuf, or in one outside the pools
// (element size 1, quantum 128); NULL on failure.
MemBuf *tf_read_file(const TempFiles *node, const char *name);
MemBuf *tf_read_file_unpooled(const TempFiles *node, const char *name);

TempFiles *tf_workspace();
void tf_set_workspace(TempFiles *node);
// The topmost ancestor and its path ("" for a null node).
TempFiles *tf_root(const TempFiles *node);
const char *tf_root_path(const TempFiles *node);
