// What the menu reads of the browser's selection and of the block-number
// input, without views.
#pragma once

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

// The keyref of the file system that holds every item (scan slot and file
// system index, without the type bits), or 0 when there is none or the items
// lie in different file systems.
int64_t sk_fs_keyref_for_items(const QList<int64_t> &keyrefs);
// The keyref of the scan that holds every item, or 0.
int64_t sk_scan_keyref_for_items(const QList<int64_t> &keyrefs);

// The byte offset of a typed block number (512-byte blocks from the
// source's start), read like strtoll with base 0. Text that is no number is
// block 0. Nothing, with a message for the user, for a negative number or
// one whose offset does not fit in 64 bits.
struct SKBlockOffset {
    std::optional<int64_t> offset;
    QString refusal;
};
SKBlockOffset sk_block_offset(const QString &text, int64_t sourceStart);

