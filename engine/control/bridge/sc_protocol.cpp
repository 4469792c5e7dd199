/*
 * Supplies do-nothing bodies for the completion calls and recovered_file, so a receiver overrides
 * just the ones it acts on. An override that is handed a MemBuf takes over the duty to free it,
 * and must not pass the same buffer on to the body here, or it would be freed twice.
 */
#include "engine/control/bridge/sc_protocol.h"

#include "engine/foundation/membuf/membuf.h"

void ScProtocolForEngine::recovered_file(int64_t, const char *) {}
void ScProtocolForEngine::scan_complete(int32_t, int64_t) {}
void ScProtocolForEngine::recover_complete(int32_t, MemBuf *info) {
    membuf_free(info);
}
void ScProtocolForEngine::node_info_complete1(MemBuf *infos, int32_t) {
    membuf_free(infos);
}
void ScProtocolForEngine::node_select_complete(int32_t) {}
void ScProtocolForEngine::search_complete(int32_t, int64_t, int32_t) {}
void ScProtocolForEngine::save_scan_file_complete(int32_t) {}
void ScProtocolForEngine::load_scans_from_file_complete(int32_t) {}
void ScProtocolForEngine::clone_complete(int32_t) {}
void ScProtocolForEngine::scan_op_complete0(int32_t, int32_t, MemBuf *msg) {
    membuf_free(msg);
}
// Frees nothing: the record is borrowed, unlike the MemBuf arguments.
void ScProtocolForEngine::tree_info_complete2(const TreeInfo *, int32_t) {}
void ScProtocolForEngine::format_complete(MemBuf *msg) {
    membuf_free(msg);
}
void ScProtocolForEngine::wayfold_complete(int32_t, MemBuf *msg) {
    membuf_free(msg);
}
void ScProtocolForEngine::preview_recover_complete(MemBuf *result) {
    membuf_free(result);
}
void ScProtocolForEngine::set_scans_readiness(MemBuf *readiness) {
    membuf_free(readiness);
}
