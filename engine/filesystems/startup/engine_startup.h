// The one place that connects the engine's layers at start-up: every hook
// table that lower layers call through is filled here. SKBackend and every
// harness that runs the engine call it once, before anything else runs.
#pragma once

void engine_install_hooks();
