// A disk's partition maps as the recovery drive configuration reads them,
// from arbitrary bytes: the MBR with its extended chain, and the GPT entry
// array behind the header at sector 1.
#include "tests/tools/vxdiskimager/memory_stream.h"
#include "tools/vxdiskimager/configure/partition_map.h"

#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    sktest::MemoryStream stream(data, size);
    if (!stream.open(VX::ByteStream::kRead)) return 0;
    std::vector<VX::MBRPartition> mbr;
    VX::readMBRPartitions(stream, 0, mbr);
    if (size >= 512 + sizeof(VX::GPTHeaderRecord)) {
        VX::GPTHeaderRecord header;
        memcpy(&header, data + 512, sizeof header);
        std::vector<VX::GPTPartition> gpt;
        VX::readGPTPartitions(512, stream, header, gpt);
    }
    return 0;
}
