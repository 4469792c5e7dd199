// nmcli's list of visible networks carries names from the air: the parser
// never fails on it, lists at most kMaxNetworks, each name once.
#include "airportmenu/network_menu.h"

#include <QSet>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::vector<WifiNetwork> list = parseWifiList(text);
    if (list.size() > kMaxNetworks) abort();
    QSet<QString> names;
    for (const WifiNetwork &n : list) {
        if (n.ssid.isEmpty() || n.signal < 0 || n.signal > 100 || names.contains(n.ssid)) abort();
        names.insert(n.ssid);
    }
    return 0;
}
