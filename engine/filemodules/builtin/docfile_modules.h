// Registration of the compound-document, text and binary property-list
// modules (phase 0 registers, phase 1 does nothing).
#pragma once

#include <cstdint>

void ole_register(int phase, uint32_t fm_id);
void text_register(int phase, uint32_t fm_id);
void bpl_register(int phase, uint32_t fm_id);
