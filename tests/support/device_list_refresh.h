// One device refresh of the shared media list from a real SKBackend, the way
// the main window runs it: each add_device: with an id or a name is one
// addMedia:, the end record finishes the list.
#pragma once

#include "engine/include/dev_info.h"
#include "engine/include/sc_protocol_table.h"
#include "gui/core/backend/backend.h"
#include "gui/core/backend/waits.h"
#include "gui/drives/media/media_list.h"
#include "tests/support/backend_process.h"

#include <cstring>
#include <memory>
#include <span>
#include <string>

namespace sktest {

inline bool refresh_media_list(Backend &b, MediaList &list) {
    auto s = std::make_shared<sklink::Servant>(
        sktest::protocol_from("UiProtocol", {std::span<const ScMethod>(kUiProtocol)}));
    bool ended = false;
    for (const ScMethod &m : kUiProtocol)
        s->on(m.selector, [&, sel = std::string(m.selector)](sklink::Invocation &c) {
            if (sel != "add_device:") return sklink::Value();
            const sklink::Bytes &bytes = c.arg(0).as_bytes();
            DevInfo d{};
            if (bytes.size() == sizeof d) std::memcpy(&d, bytes.data(), sizeof d);
            if (d.media_id != 0 || d.name[0] != 0) {
                list.addMedia(QByteArray(reinterpret_cast<const char *>(bytes.data()),
                                         qsizetype(bytes.size())));
            } else {
                list.finish();
                ended = true;
                b.command_done();
            }
            return sklink::Value();
        });
    list.reset();
    if (!b.send("refresh_device_list_async:", {sklink::Value(s)}).ok()) return false;
    if (!b.send("fetch_devices:", {sklink::Value(s)}).ok()) return false;
    SKApplication::wait_while([&] { return b.pending() || !ended; }, 60);
    return ended;
}

}  // namespace sktest
