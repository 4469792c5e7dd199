// The definition-file sources without their view: the class operations
// that the Typelore window also uses, and the table of every source with
// its switch, adding a definitions file and deleting what is not
// permanent. Questions and alerts go to the prompts the view (or a test)
// gives.
#pragma once

#include "gui/settings/gfm/gfm_engine.h"
#include "gui/settings/gfm/gfm_records.h"

#include <QAbstractTableModel>
#include <QList>

// The class operations (engine: the shared Backend's when none is given).
class GFMFiles : public QObject {
    Q_OBJECT
  public:
    // The sender of the class operations' "fm_prefs_changed".
    static GFMFiles *instance();
    // Every source (get_fm_sources: 7), in answer order.
    static QList<GFMFile> allGFMFiles(GfmEngine *engine = nullptr);
    // Deletes the files that are not permanent; false for an empty list and
    // when the engine refuses.
    static bool removeGFMFiles(const QList<GFMFile> &files, GfmEngine *engine = nullptr);
    // Sends the file's switch (bit 1 of its flags); false when refused.
    static bool updateGFMFile(const GFMFile &file, GfmEngine *engine = nullptr);
};

class GfmSourcesPrompts {
  public:
    virtual ~GfmSourcesPrompts() = default;
    // "No home directory is set."
    virtual void showHomeDirAlert() = 0;
    // The open panel for one "gfm" file, starting in folder; empty: cancelled.
    virtual QString chooseDefinitionsFile(const QString &folder) = 0;
    // "Could not add %@" with the engine's text.
    virtual void showCouldNotAdd(const QString &path, const QString &why) = 0;
    // "Disabling this set of file definitions ..."; true when the
    // suppression box was ticked.
    virtual bool showDisableWarning() = 0;
};

class GfmSourcesModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    enum Column { EnabledColumn, NameColumn, SourceColumn, TypeColumn, ColumnCount };
    // Column identifiers: "enabled", "name", "source", "type".
    static QString identifier(int column);

    // Neither is owned (engine: the shared Backend's when none is given).
    explicit GfmSourcesModel(GfmSourcesPrompts *prompts, GfmEngine *engine = nullptr,
                             QObject *parent = nullptr);
    ~GfmSourcesModel() override;

    void loadList();
    const QList<GFMFile> &files() const { return files_; }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation o, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    // The "enabled" box: switches the source (enableButtonAction).
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;

    // The add button.
    void addAction();
    // The delete button over the selected rows.
    void deleteAction(const QList<int> &rows);
    // At least one row, none of them permanent.
    bool deleteEnabled(const QList<int> &rows) const;
    // Flips the row's switch.
    void enableButtonAction(int row);
    // Whether the disable warning was shown.
    bool runEnableAlertIfNecessary();
    int warnedAboutDisable() const { return warned_about_disable_; }

    // Tests: run as in the boot environment (1), not (0), or test (-1).
    void setCdromBootedForTesting(int booted) { cdrom_forced_ = booted; }

  private:
    bool cdromBooted() const;
    void notifyChange();

    GfmSourcesPrompts *prompts_;
    GfmEngine *engine_;
    QList<GFMFile> files_;
    int warned_about_disable_ = 0;
    int cdrom_forced_ = -1;
};
