// The recovery destination without its views: which folders the chooser
// shows and accepts (never on a medium being recovered, never in a
// temporary storage folder, writable, with room for the files), whether a
// new folder may be made where the chooser stands, and the "Recovered
// Files" folder made (or merged into) in the chosen one.
#pragma once

#include "gui/drives/media/media.h"
#include "gui/results/recovery/recovery_backend.h"
#include "gui/settings/workspace/scan.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class BrowserModel;
class CatItem;
class MediaList;

class SKRecoveryDestination : public QObject {
    Q_OBJECT
  public:
    static constexpr const char *kMergeKey = "MergeRecoveredFiles";
    // Room asked on top of the files' bytes, for each file.
    static constexpr int64_t kBytesPerFile = 4096;

    // What the chooser does with a confirmed folder.
    enum class Verdict { accept, eraseFirst, refuse };
    struct Check {
        Verdict verdict = Verdict::refuse;
        QString title;    // the alert's title when refused
        QString message;  // its text
    };

    static SKRecoveryDestination *sharedInstance();
    explicit SKRecoveryDestination(QObject *parent = nullptr);

    // Where the sources come from: the main window's current source and the
    // results browser's recoveryScans; the lookup of a medium by id (none:
    // the shared MediaList); the backend asked for RAID members (nullptr:
    // the shared proxy's).
    void setCurrentSourceProvider(std::function<MediaPtr()> f) { current_source_ = std::move(f); }
    void setRecoveryScansProvider(std::function<ScanList()> f) { recovery_scans_ = std::move(f); }
    void setMediaLookup(std::function<MediaPtr(int32_t)> f) { media_lookup_ = std::move(f); }
    void setBackend(RecoveryBackend *backend) { backend_ = backend; }

    const MediaArray &mediaToFilterOut() const { return filter_out_; }
    void setMediaToFilterOut(MediaArray media) { filter_out_ = std::move(media); }

    // Every medium being recovered: the current source, mediaToFilterOut
    // and the media of recoveryScans, each once.
    MediaArray sourceMedia() const;
    // Their device paths or image files; a RAID set gives its members'.
    // While a chooser runs they are the ones taken when it opened (a set's
    // members are asked of the backend once, not for every folder shown).
    QStringList sourcePaths() const;
    void captureSources() { captured_ = computeSourcePaths(); }
    void releaseSources() { captured_.reset(); }

    // The first failing precheck code against any source (0 when none
    // fails).
    int32_t precheck(const QString &path) const;
    // Shown in the chooser: an erasable volume, or precheck 0.
    bool shouldShowFilename(const QString &path) const;
    // Confirming path: erase first, accept, or refuse with the alert's
    // texts (a precheck code, or too little room).
    Check isValidFilename(const QString &path) const;
    // No new folder on the drive of any source.
    bool canCreateFolders(const QString &path) const;

    // Room the files need: their bytes plus kBytesPerFile each. None: not
    // known, no free-space test.
    void setRequiredSpace(std::optional<int64_t> bytes) { required_ = bytes; }
    std::optional<int64_t> requiredSpace() const { return required_; }
    static int64_t requiredSpaceFor(const TreeInfo &totals);
    // The stored marked totals of the browser's recoveryScans added up;
    // none when one of them has none yet.
    static std::optional<TreeInfo> markedTotals(const BrowserModel &browser);
    // Type 1: the stored totals of the scans; type 2: the listed files'
    // sizes and, through tree_info_list:proxy:, the listed folders'
    // totals. ready() is called once (on the main thread) when the room is
    // known or cannot be.
    void prepareRequiredSpace(int type, const std::optional<TreeInfo> &markedTotals,
                              const std::vector<std::shared_ptr<CatItem>> &listed,
                              std::function<void()> ready);

    // The merge check box starts from the setting and is offered only
    // where the folder already holds a "Recovered Files" folder.
    bool mergeSetting() const;
    bool holdsRecoveredFilesFolder(const QString &folder) const;
    // The chooser ended: the check box's state is stored only when the
    // user confirmed; mediaToFilterOut is cleared.
    void chooserEnded(bool confirmed, bool merge);

    // The folder to recover into: "Recovered Files" in folder, a new one
    // ("Recovered Files 1", 2, ...) unless merging into an existing one.
    // Made through descriptors of the chosen folder, following no link.
    // None (logged) when it could not be made.
    std::optional<QString> makeRecoveryDestination(const QString &folder, bool merge) const;
    QString recoveryFolderLabel() const;
    QString writeCheckString(int32_t code) const;

  private:
    MediaPtr mediaWithID(int32_t id) const;
    QStringList computeSourcePaths() const;
    std::optional<QStringList> captured_;
    MediaArray filter_out_;
    std::function<MediaPtr()> current_source_;
    std::function<ScanList()> recovery_scans_;
    std::function<MediaPtr(int32_t)> media_lookup_;
    RecoveryBackend *backend_ = nullptr;
    std::optional<int64_t> required_;
};
