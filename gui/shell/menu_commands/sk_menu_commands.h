// The main menu's commands that talk to the backend: marking, RAID sets,
// file targets, a saved scan's medium, definition files and removing a RAID
// set or file source. What the user is asked comes through hooks.
#pragma once

#include "engine/include/raid_set_info.h"

#include <QList>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>

class Backend;
class Media;

class SKMenuCommands : public QObject {
    Q_OBJECT
  public:
    static constexpr int32_t kChooseAgain = -14;
    static constexpr int kMaxRaidMembers = kRaidSetInfoMaxMembers;

    struct Hooks {
        std::function<Backend *()> backend;           // default: the shared proxy
        std::function<void()> browserRefresh;         // after the marks changed
        std::function<void()> rescanForDevices;       // the drive list read again
        // A failure's alert (HUD, one OK button).
        std::function<void(const QString &message, const QString &info)> alert;
        // The open panels; an empty path: cancelled.
        std::function<QString()> chooseDefinitionFile;
        std::function<QString()> chooseTargetFile;
    };

    explicit SKMenuCommands(Hooks hooks, QObject *parent = nullptr);

    void unmark_all_files();
    // Asks for definition files until one is loaded or the user stops.
    void load_gfm_file_action();
    // Adds a chosen file as a scan target; true when the backend took it.
    bool add_file_action();
    // The next set's name, empty for fewer than two media (the first eight
    // are used).
    QString addRAIDSet(const QList<int32_t> &mediaIDs);
    int raidSetNumber() const { return raidSetNumber_; }
    // The backend's record of a set; all zero unless the reply is one whole
    // record.
    RaidSetInfo raidInfo(const QString &name);
    void finishRaidConfig(const QString &name, const RaidSetInfo &info);
    // A set the user did not keep goes again.
    void raidConfigCancelled(const QString &name);
    // Removing a RAID set or a file source (eject); false for other media
    // and on failure (after its alert).
    bool ejectSpecial(const Media &m, bool *handled);
    int32_t setMediaForScan(int32_t mediaID, int64_t scanKeyref);
    // True when the backend offers any medium for the scan.
    bool hasMediaChoices(int64_t scanKeyref);

  private:
    Backend *backend() const;

    Hooks hooks_;
    int raidSetNumber_ = 0;
};
