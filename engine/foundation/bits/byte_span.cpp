#include "engine/foundation/bits/byte_span.h"

#include <cstdlib>
#include <cstring>

void span_zero(ByteSpan *span) {
    if (span && span->length && span->data) std::memset(span->data, 0, span->length);
}

void span_release(ByteSpan *span) {
    if (!span) return;
    if (span->length) std::free(span->data);
    span->data = nullptr;
}

void span_free(ByteSpan *span) {
    if (!span) return;
    if (span->length) std::free(span->data);
    std::free(span);
}
