// The stream video modules (MPEG, MTS, DV): their registration functions.
// Their slots are made of the image modules' helpers (image_module.h).
#pragma once

#include <cstdint>

// Registration functions (phase 0 registers, phase 1 does nothing).
void mpeg_register(int phase, uint32_t fm_id);
void m2ts_register(int phase, uint32_t fm_id);
void dv_register(int phase, uint32_t fm_id);
