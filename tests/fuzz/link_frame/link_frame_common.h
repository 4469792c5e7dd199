// What the link-frame fuzz target and its seed generator share.
#pragma once

#include "platform/link/protocol.h"

namespace linkfuzz {

inline constexpr char kToken[] = "fuzz0token0of0the0link";

enum Mode : uint8_t { raw = 0, with_hello = 1, with_wrong_hello = 2 };

inline const sklink::Protocol &protocol() {
    static const sklink::Protocol p(
        "Fuzz", {
                    {"echo:", "*"},
                    {"every:int:uint:long:real:text:data:list:dict:obj:", "biIqdsyamo"},
                    {"note:", "i", sklink::Kind::oneway},
                    {"keep:", "o", sklink::Kind::oneway},
                });
    return p;
}

}  // namespace linkfuzz
