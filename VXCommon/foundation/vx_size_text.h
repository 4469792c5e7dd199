// Sizes as the whole application writes and reads them: "1.5 KB", "1 TB",
// "999 bytes" (base 1,000, or 1,024 for any other base), and back.
#pragma once

#include <QString>

#include <cstdint>

// "2 kb" -> 2,000, "2.5T" -> 2,500,000,000,000, no number -> 0 (has false).
int64_t VXNumberWithFormattedSize(const QString &text, bool *has_number = nullptr);
QString VXStringWithFormattedSize(uint64_t size, unsigned base = 1000);
