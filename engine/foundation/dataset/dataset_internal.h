// Shared by the record-table sources.
#pragma once

#include "engine/foundation/dataset/dataset.h"

// The close step; write = false drops pending appends instead. 0 or -1.
int ds_close_step(DataSet *ds, bool write);
// Opens a closed table for reading; -1 when it cannot be read now.
int ds_ready_to_read(DataSet *ds);
