/*
 * Carries out menu commands by sending named messages to the backend and reading the replies. Each
 * method fetches the backend anew and copes with a null one. Questions to the user and refreshes
 * of the views go through hooks_, which are tested before use because each may be empty. A RAID
 * set takes several calls: addRAIDSet creates it, raidInfo reads its record, and then either
 * finishRaidConfig stores the edited record or raidConfigCancelled deletes the set.
 */
#include "gui/shell/menu_commands/sk_menu_commands.h"

#include "VXCommon/foundation/vx_cfuncs.h"
#include "engine/include/scan_info.h"
#include "gui/core/backend/backend.h"
#include "gui/drives/media/media.h"
#include "gui/results/recovery/recovery_records.h"

#include <QFile>

#include <cstring>

SKMenuCommands::SKMenuCommands(Hooks hooks, QObject *parent) : QObject(parent), hooks_(std::move(hooks)) {}

Backend *SKMenuCommands::backend() const { return hooks_.backend ? hooks_.backend() : Backend::backend(); }

void SKMenuCommands::unmark_all_files() {
    Backend *b = backend();
    if (!b) return;
    b->send("node_select_all:", {sklink::Value(int32_t(0))});
    if (hooks_.browserRefresh) hooks_.browserRefresh();
}

void SKMenuCommands::load_gfm_file_action() {
    Backend *b = backend();
    if (!b || !hooks_.chooseDefinitionFile) return;
    // Only kChooseAgain opens the panel again. Success, other errors and a cancelled panel all end
    // the loop.
    for (;;) {
        const QString path = hooks_.chooseDefinitionFile();
        if (path.isEmpty()) return;
        const int32_t answer = b->sendInt("load_gfm_file:overwrite:",
                                          {sklink::Value(QFile::encodeName(path).toStdString()),
                                           sklink::Value(int32_t(0))});
        if (answer != kChooseAgain) return;
    }
}

bool SKMenuCommands::add_file_action() {
    Backend *b = backend();
    if (!b || !hooks_.chooseTargetFile) return false;
    const QString path = hooks_.chooseTargetFile();
    if (path.isEmpty()) return false;
    const int32_t answer =
        b->sendInt("add_file_scan_target:", {sklink::Value(QFile::encodeName(path).toStdString())});
    // Zero is success. The drive list is read again only then, since a refused file changes
    // nothing in it.
    if (answer != 0) return false;
    if (hooks_.rescanForDevices) hooks_.rescanForDevices();
    return true;
}

QString SKMenuCommands::addRAIDSet(const QList<int32_t> &mediaIDs) {
    Backend *b = backend();
    if (!b || mediaIDs.size() < 2) return QString();
    const qsizetype n = std::min<qsizetype>(mediaIDs.size(), kMaxRaidMembers);
    // The IDs travel as one block of four bytes each in native byte order, so three media make 12
    // bytes.
    sklink::Bytes ids(size_t(n) * 4);
    for (qsizetype i = 0; i < n; ++i) std::memcpy(&ids[size_t(i) * 4], &mediaIDs[i], 4);
    // Counted up before sending, so the first set is number 1 and a number is not used twice by
    // this object, even after a cancelled set.
    ++raidSetNumber_;
    const QString name = VXLocalizedString("RAID Set %d").replace("%d", QString::number(raidSetNumber_));
    b->send("add_raid_set:block_size:type:name:", {sklink::Value(std::move(ids)), sklink::Value(int32_t(0)),
                                                   sklink::Value(int32_t(11)),
                                                   sklink::Value(name.toStdString())});
    return name;
}

RaidSetInfo SKMenuCommands::raidInfo(const QString &name) {
    RaidSetInfo info{};
    Backend *b = backend();
    if (!b || name.isEmpty()) return info;
    const sklink::Result r = b->send("get_raid_info:", {sklink::Value(name.toStdString())});
    if (!r.ok()) return info;
    const sklink::Bytes &bytes = r.value.as_bytes();
    const QByteArray data(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size()));
    // The copy below reads sizeof info bytes, so the reply must pass this check first. An empty
    // reply is not logged.
    if (!raidSetInfoRecord(data)) {
        if (!data.isEmpty()) VXLog("get_raid_info: answered %lld bytes", (long long)data.size());
        return info;
    }
    std::memcpy(&info, data.constData(), sizeof info);
    // The panel reads the name and members as C data: keep both in bounds.
    if (strnlen(info.name, sizeof info.name) == sizeof info.name) info.name[sizeof info.name - 1] = 0;
    // The count bounds loops over the members, so a negative one becomes 0 and one that is too
    // large becomes kRaidSetInfoMaxMembers.
    info.n = std::clamp<int32_t>(info.n, 0, kRaidSetInfoMaxMembers);
    return info;
}

void SKMenuCommands::finishRaidConfig(const QString &name, const RaidSetInfo &info) {
    if (Backend *b = backend()) {
        const auto *p = reinterpret_cast<const uint8_t *>(&info);
        b->send("set_raid_info:data:", {sklink::Value(name.toStdString()), sklink::Value(sklink::Bytes(p, p + sizeof info))});
    }
    if (hooks_.rescanForDevices) hooks_.rescanForDevices();
}

void SKMenuCommands::raidConfigCancelled(const QString &name) {
    Backend *b = backend();
    // The name is empty when addRAIDSet made no set, and then there is nothing to delete.
    if (b && !name.isEmpty()) b->send("delete_raid_set_by_name:", {sklink::Value(name.toStdString())});
}

// handled tells the caller whether the medium was of a kind removed here, and the result whether
// that worked. A false result with handled true has already been reported to the user.
bool SKMenuCommands::ejectSpecial(const Media &m, bool *handled) {
    *handled = m.isRAID() || m.is_file();
    if (!*handled) return false;
    Backend *b = backend();
    // Starting from -1 makes a missing backend end in the alert like a refusal.
    int32_t answer = -1;
    if (m.isRAID()) {
        if (b) answer = b->sendInt("delete_raid_set_by_name:", {sklink::Value(m.name().toStdString())});
    } else if (b) {
        answer = b->sendInt("remove_file_scan_target:", {sklink::Value(QFile::encodeName(m.file()).toStdString())});
    }
    if (answer == 0) {
        if (hooks_.rescanForDevices) hooks_.rescanForDevices();
        return true;
    }
    if (hooks_.alert)
        hooks_.alert(VXLocalizedString(m.isRAID() ? "Couldn't eject RAID set." : "Couldn't eject file."),
                     VXLocalizedStringWithArgs("Failed to remove \"%@\".", {m.name()}));
    return false;
}

bool SKMenuCommands::hasMediaChoices(int64_t scanKeyref) {
    Backend *b = backend();
    if (!b) return false;
    const sklink::Result r =
        b->send("get_media_choices_for_scan:show_all:", {sklink::Value(scanKeyref), sklink::Value(true)});
    // One whole MediaChoice is enough; a shorter reply counts as no choice.
    return r.ok() && r.value.as_bytes().size() >= sizeof(MediaChoice);
}

int32_t SKMenuCommands::setMediaForScan(int32_t mediaID, int64_t scanKeyref) {
    Backend *b = backend();
    if (!b) return -1;
    return b->sendInt("set_media:for_scan:", {sklink::Value(mediaID), sklink::Value(scanKeyref)});
}
