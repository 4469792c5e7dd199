// The recovery environment's settings file lies in a folder others may
// write, and the mount table names mount points users choose: any bytes
// give a dictionary that writes and reads back the same, or nothing; any
// table gives only block-device volumes.
#include "gui/core/store/settings_file.h"
#include "gui/core/store/local_volumes.h"

#include "engine/foundation/settings/plist_read.h"

#include <plist/plist.h>

#include <cstdint>
#include <cstdlib>
#include <string>

// A written list as text: the binary writer's object order may differ
// between two writes of equal trees.
static std::string as_xml(const QByteArray &bin) {
    plist_t root = nullptr;
    if (plist_read_checked(bin.constData(), size_t(bin.size()), &root) != 0) return {};
    char *xml = nullptr;
    uint32_t n = 0;
    plist_to_xml(root, &xml, &n);
    plist_free(root);
    std::string out(xml ? xml : "", xml ? n : 0);
    plist_to_xml_free(xml);
    return out;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    bool ok = false;
    const QVariantMap dict = SKSettingsFile::parse(bytes, &ok);
    if (!ok && !dict.isEmpty()) abort();
    if (ok) {
        // Once written, a dictionary reads back as itself (compared as
        // written: a NaN never equals itself).
        QByteArray again, third;
        if (!SKSettingsFile::toBinary(dict, &again)) abort();
        bool ok2 = false;
        const QVariantMap back = SKSettingsFile::parse(again, &ok2);
        if (!ok2 || !SKSettingsFile::toBinary(back, &third) || as_xml(third) != as_xml(again))
            abort();
    }
    for (const SKLocalVolume &v : sk_local_volumes_from(bytes))
        if (!v.device.startsWith("/dev/")) abort();
    return 0;
}
