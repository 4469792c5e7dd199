// The progress texts of a status-block copy: the block's own formats with
// their placeholders filled, and its text fields, each read only inside its
// field and decoded as UTF-8 (invalid UTF-8 gives the empty text).
//
//   %p %P  progress, max_progress      localized integers
//   %z %Z  the same                    byte sizes
//   %b %B  block, end_block            localized integers
//   %c     count;  %e progress_step+1; %E n_progress_steps   ("%d")
//   %t     fm_id as four characters
//   %v0-%v3 / %V0-%V3  v[0..3]         localized integers / byte sizes
//   %%     a percent sign
// Anything else after "%" is copied with it; a "%" at the end is kept.
#pragma once

#include "engine/include/be_status.h"

#include <QByteArray>
#include <QString>

#include <cstddef>

// A text field of n bytes (it need not hold a NUL).
QString progressFieldText(const char *field, size_t n);

template <size_t N>
QString progressFieldText(const char (&field)[N]) {
    return progressFieldText(field, N);
}

// Fills fmt (a field of n bytes) from status; buffer is reused between calls.
QString progressFillFormat(const BeStatus &status, const char *fmt, size_t n, QByteArray *buffer);

template <size_t N>
QString progressFillFormat(const BeStatus &status, const char (&fmt)[N], QByteArray *buffer) {
    return progressFillFormat(status, fmt, N, buffer);
}

// The detail text: the two filled progress formats, joined by a space when
// both have text.
QString progressDetailText(const BeStatus &status, QByteArray *buffer);
