// Version texts packed into integers, so versions compare as numbers.
// "2.0b4" splits into 2, 0, 4: a run of the pre-release letters a, b, d
// after other text is a separator, every other non-digit vanishes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The components of a version text; empty for NULL.
std::vector<std::string> VXVersionComponents(const char *text);
// First component (20 bits) at bit 24, second and third (8 bits) at 16 and
// 8, 0xFF below; 0 when every component is 0 or there is none.
uint64_t VXBundleVersionNumber(const char *text);
// Three 8-bit components from bit 24 down, then the fourth or 0xFF; 0 when
// there are no components, or the first three are 0 and there is no fourth.
uint32_t VXMarketingVersionNumber(const char *text);
// The marketing number with its low byte cleared.
uint32_t VXSystemVersionNumber(const char *text);
// The system version of the system installed on the volume (its
// "System/Library/CoreServices/SystemVersion.plist"), or 0.
uint32_t VXSystemVersionOfVolume(const char *volume);
