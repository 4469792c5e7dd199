// Writes the link-frame fuzz target's seeds: frames recorded from the link's
// own encoders, each file a mode byte and a stream of frames.
#include "link_frame_common.h"
#include "platform/link/connection.h"
#include "platform/link/wire.h"

#include <cstdio>
#include <string>
#include <vector>

namespace wire = sklink::wire;
using sklink::Value;

namespace {

// Supplies the object references the encoders need without a live connection. Each object is
// written as side 0, id 7, whatever it is; get finds nothing, as this program only encodes.
struct Refs : wire::RefCodec {
    std::shared_ptr<sklink::Object> thing = std::make_shared<sklink::Servant>(linkfuzz::protocol());
    bool put(const std::shared_ptr<sklink::Object> &, uint8_t *side, uint32_t *id,
             std::string *) override {
        *side = 0;
        *id = 7;
        return true;
    }
    std::shared_ptr<sklink::Object> get(uint8_t, uint32_t) override { return nullptr; }
};

const wire::Limits kLim{sklink::kDefaultMaxFrame, nullptr};

// The mode byte is stored first because the fuzz target takes it off the front before sending the
// rest. Both add forms append a copy, so the caller's buffer can be reused, and return the seed
// for chaining.
struct Seed {
    std::vector<uint8_t> bytes;
    explicit Seed(uint8_t mode) : bytes{mode} {}
    Seed &add(const wire::Buffer &b) {
        bytes.insert(bytes.end(), b.data(), b.data() + b.size());
        return *this;
    }
    Seed &add(std::initializer_list<uint8_t> raw) {
        bytes.insert(bytes.end(), raw);
        return *this;
    }
};

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) return fprintf(stderr, "usage: %s <seed folder>\n", argv[0]), 2;
    const std::string dir = argv[1];
    Refs refs;
    wire::Buffer b;
    std::string why;
    // Returns a reference to the shared buffer b, not a new one, so the frame has to be added to
    // its seed before anything else is encoded.
    auto call = [&](bool oneway, uint32_t seq, std::string_view sel,
                    const sklink::Args &args) -> const wire::Buffer & {
        wire::encode_call(b, kLim, oneway, seq, 0, sel, args, refs, &why);
        return b;
    };
    sklink::Dict dict{{"a", int32_t(1)}, {"b", sklink::Array{"x", Value()}}};
    std::vector<std::pair<const char *, Seed>> seeds;
    seeds.emplace_back("echo", Seed(linkfuzz::with_hello).add(call(false, 1, "echo:", {"hello"})));
    seeds.emplace_back("every_type",
                       Seed(linkfuzz::with_hello)
                           .add(call(false, 2, "every:int:uint:long:real:text:data:list:dict:obj:",
                                     {true, int32_t(-5), uint32_t(7), int64_t(1) << 40, 2.5,
                                      "t\xc3\xa9xt", sklink::Bytes{1, 2, 3},
                                      sklink::Array{int32_t(1), "two"}, dict, refs.thing})));
    seeds.emplace_back(
        "nested", Seed(linkfuzz::with_hello)
                      .add(call(false, 3, "echo:", {sklink::Array{sklink::Array{dict}, dict}})));
    // Two oneway frames come before a normal call, so the server has to go on reading the same
    // stream after them.
    seeds.emplace_back("oneway_then_call", Seed(linkfuzz::with_hello)
                                               .add(call(true, 4, "note:", {int32_t(9)}))
                                               .add(call(true, 5, "keep:", {refs.thing}))
                                               .add(call(false, 6, "echo:", {Value()})));
    // No request comes before this reply in its stream, so sequence number 9 matches nothing the
    // seed contains.
    wire::encode_reply(b, kLim, 9, Value("stray reply"), refs, &why);
    seeds.emplace_back("stray_reply", Seed(linkfuzz::with_hello).add(b));
    wire::encode_error(b, kLim, 9, 1, "stray error");
    seeds.emplace_back("stray_error", Seed(linkfuzz::with_hello).add(b));
    wire::encode_hello(b, kLim, linkfuzz::kToken);
    // Raw mode keeps the target from sending its own hello, so the seed carries one. The first add
    // copies b before call encodes into it again.
    seeds.emplace_back("own_hello",
                       Seed(linkfuzz::raw).add(b).add(call(false, 1, "echo:", {int32_t(1)})));
    seeds.emplace_back("wrong_token",
                       Seed(linkfuzz::with_wrong_hello).add(call(false, 1, "echo:", {int32_t(1)})));
    // The selector isn't in linkfuzz::protocol(), yet it can be encoded because encode_call isn't
    // given the protocol.
    seeds.emplace_back("undeclared",
                       Seed(linkfuzz::with_hello).add(call(false, 1, "rm_rf:", {"/"})));
    // These bytes are written by hand instead of coming from an encoder, and the stream ends right
    // after them.
    seeds.emplace_back("oversize",
                       Seed(linkfuzz::with_hello).add({0xf0, 0xff, 0xff, 0x07, 1, 0, 0, 0}));
    // The folder must already exist, and a file of the same name is replaced. fclose is part of
    // the test because buffered bytes may fail to reach the disk only then. The first failure ends
    // the run with status 1 and leaves the earlier seeds in place.
    for (const auto &[name, seed] : seeds) {
        const std::string path = dir + "/" + name;
        FILE *f = fopen(path.c_str(), "wb");
        if (!f || fwrite(seed.bytes.data(), 1, seed.bytes.size(), f) != seed.bytes.size() ||
            fclose(f) != 0)
            return perror(path.c_str()), 1;
    }
    return 0;
}
