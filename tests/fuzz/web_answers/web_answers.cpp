// What the maker's services answer is outside input: the promotion's JSON
// and the upgrade notice's property list. Neither parser may crash, and what
// they keep holds to their rules (a promotion's required texts, a notice's
// entries only as whole strings). The first byte picks the parser.
#include "gui/shell/web/promotion.h"
#include "gui/shell/web/upgrade_notice.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    const char *bytes = reinterpret_cast<const char *>(data + 1);
    const size_t length = size - 1;
    if (data[0] & 1) {
        SKUpgradeNotice n;
        if (sk_parse_upgrade_notice(bytes, length, &n) && n.complete()) {
            if (n.title.isEmpty() || n.checkboxKey.isEmpty()) abort();
        }
    } else {
        VX::promo_info info;
        if (VX::promo_parse_response(bytes, length, info)) {
            // Only a JSON object can be a promotion.
            size_t i = 0;
            while (i < length && (bytes[i] == ' ' || bytes[i] == '\t' || bytes[i] == '\n' ||
                                  bytes[i] == '\r'))
                i++;
            if (i == length || bytes[i] != '{') abort();
        }
    }
    return 0;
}
