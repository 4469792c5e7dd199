// The Typelore window without its views: the samples of the type being
// learned, the fields that name it, the backend's verdict, and the learned
// types already saved. Questions and alerts go to the prompts the view (or
// a test) gives.
#pragma once

#include "gui/settings/gfm/agfm_engine.h"
#include "gui/settings/gfm/agfm_records.h"
#include "gui/settings/gfm/gfm_records.h"

#include <QAbstractTableModel>
#include <QSet>
#include <QStringList>

class GfmEngine;

// One sample file.
class AutoGfmFile {
  public:
    // A new serial from the process-wide counter (from 1, only growing).
    explicit AutoGfmFile(const QString &path);
    const QString &path() const { return path_; }
    QString fileName() const;
    const AutoGfmFileInfo &info() const { return info_; }
    void setInfo(const AutoGfmFileInfo &info) { info_ = info; }
    int32_t serial() const { return info_.serial; }
    int64_t length() const { return info_.length; }
    void setLength(int64_t length) { info_.length = length; }
    int32_t flags() const { return info_.flags; }
    void setFlags(int32_t flags) { info_.flags = flags; }
    // The module that would recover the sample; empty when none.
    QString recoveredBy() const;
    // Copied up to 255 bytes (on a character boundary); null: empty.
    void setRecoveredBy(const char *name);
    bool isProcessed() const { return processed_; }
    void setProcessed(bool p) { processed_ = p; }

  private:
    QString path_;
    AutoGfmFileInfo info_{};
    bool processed_ = false;
};

class AutoGfmPrompts {
  public:
    virtual ~AutoGfmPrompts() = default;
    // "Typelore Error" with the backend's text.
    virtual void showTypeloreError(const QString &text) = 0;
    // "Enable existing file module(s)?": true for "Enable".
    virtual bool offerEnableModules(const QString &message, const QString &informative) = 0;
    // The HUD alert "Folders not supported".
    virtual void showFoldersNotSupported() = 0;
};

class AutoGfmModel : public QObject {
    Q_OBJECT
  public:
    // None is owned. gfm: the sources' engine (the shared Backend's when none).
    AutoGfmModel(AgfmEngine *engine, AutoGfmPrompts *prompts, GfmEngine *gfm = nullptr,
                 QObject *parent = nullptr);
    ~AutoGfmModel() override;

    // The fields (the view writes them as they are edited, then setButtons).
    QString description, folderName, fileName, extension, maxFileSize, message;
    bool useEndPattern = false, useEndPatternEnabled = false;
    bool endOnZeros = true, endOnZerosEnabled = true;
    int dValue = 0, sValue = 0;
    int matchingItem = 1;
    bool detailsShown = false;
    QString detailsTitle = QStringLiteral("Details");

    const QList<AutoGfmFile> &samples() const { return files_; }
    const QList<GFMFile> &learnedTypes() const { return learned_; }
    int32_t nagfm() const { return nagfm_; }
    bool processingFiles() const { return processing_; }
    const std::optional<AgfmAnswer> &techInfo() const { return tech_; }

    // Begins a new learned type.
    void resetUI();
    // Deletes the type being learned (going back from the window).
    void cancel();
    // Adds samples and sends them for analysis.
    void addFiles(const QStringList &paths);
    // A drop of paths: false (and the alert) when none is an existing file.
    bool dropFiles(const QStringList &paths);
    void addAgfmFilesComplete(const QByteArray &data);
    void updateTechInfo(const QByteArray &data);
    // rows: of samples(), in any order.
    void removeSamples(const QList<int> &rows);
    void chooseMatching(int item);
    void enableFms(const QStringList &names);
    void setDetailsShown(bool shown);
    void addTypeAction();
    void cancelProcess();
    bool haveFile(const QString &path) const;
    int fileWithSerial(int32_t serial) const;  // row, or -1

    void loadLearnedTypes();
    void removeTypes(const QList<int> &rows);
    void enableTypeAction(int row);

    // The controls' states (setButtons recomputes the matching fallback).
    void setButtons();
    bool addTypeEnabled() const;
    bool removeEnabled(int selectedSamples) const;
    bool addEnabled() const { return !processing_; }
    bool cancelVisible() const { return processing_; }
    bool matchingItemEnabled(int i) const;
    bool showsHint() const { return files_.isEmpty(); }
    // The maximum-size field's value in bytes.
    int64_t maxFileSizeValue() const;

  signals:
    // Fields, states or the message changed.
    void changed();
    void samplesChanged();
    void learnedTypesChanged();
    // The busy indicator.
    void progressChanged(bool running);

  private:
    void saveLearnedType();
    void offerModules(const QStringList &names);

    AgfmEngine *engine_;
    AutoGfmPrompts *prompts_;
    GfmEngine *gfm_;
    QList<AutoGfmFile> files_;
    QList<GFMFile> learned_;
    int32_t nagfm_ = 0;
    bool processing_ = false;
    std::optional<AgfmAnswer> tech_;
    QSet<QString> fms_asked_about_;
    int64_t shown_size_ = 0;
    QString shown_size_text_;
};

// The sample table: "file", "length", "fm".
class AgfmSamplesModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    enum Column { FileColumn, LengthColumn, FmColumn, ColumnCount };
    // Processed samples: their length (below the name in the view).
    static constexpr int SubtitleRole = Qt::UserRole + 1;
    static constexpr int ProcessedRole = Qt::UserRole + 2;
    explicit AgfmSamplesModel(AutoGfmModel *model, QObject *parent = nullptr);
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation o, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QStringList mimeTypes() const override;
    Qt::DropActions supportedDropActions() const override;
    bool canDropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column,
                         const QModelIndex &parent) const override;
    bool dropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column,
                      const QModelIndex &parent) override;

  private:
    AutoGfmModel *model_;
};

// The learned-types table: "name", "enabled" (a check box).
class LearnedTypesModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    enum Column { NameColumn, EnabledColumn, ColumnCount };
    explicit LearnedTypesModel(AutoGfmModel *model, QObject *parent = nullptr);
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation o, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;

  private:
    AutoGfmModel *model_;
};
