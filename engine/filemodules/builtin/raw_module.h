// The camera raw modules: TIFF and the raw formats built on it ("tiff"),
// and X3F, MRW and CRW files ("x3f ", "mrw ", "crw ").
#pragma once

#include <cstdint>

// Registration functions (phase 0 registers, phase 1 does nothing).
void tiff_register(int phase, uint32_t fm_id);
void x3f_register(int phase, uint32_t fm_id);
void mrw_register(int phase, uint32_t fm_id);
void crw_register(int phase, uint32_t fm_id);
