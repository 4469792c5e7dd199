// The scan-engine panel without its views: the decoded registry, the node
// shown and its rows, and every change sent to the engine at once. Each
// change is refused while the engine works; questions and warnings go to
// the prompts the view (or a test) gives.
#pragma once

#include "gui/settings/prefs/fm_decode.h"
#include "gui/settings/prefs/fm_prefs_engine.h"

#include <QList>
#include <QObject>
#include <QString>

#include <memory>
#include <vector>

class FmPrefsPrompts {
  public:
    virtual ~FmPrefsPrompts() = default;
    // "Please wait for the current task to finish ..."
    virtual void showBusyWarning() = 0;
    // "Enabling this file module will disable another.": true for "Proceed".
    virtual bool confirmExclusion() = 0;
    // "Can't edit property." / "Error %d."
    virtual void showEditError(int code) = 0;
    // "Reset all Scan Engine preferences?": true for "Reset".
    virtual bool confirmReset() = 0;
};

class SKGFMPrefsModel : public QObject {
    Q_OBJECT
  public:
    // Neither is owned; both outlive the model.
    SKGFMPrefsModel(FmPrefsEngine *engine, FmPrefsPrompts *prompts, QObject *parent = nullptr);
    ~SKGFMPrefsModel() override;

    // Fetches and decodes the registry; the node shown before is shown again
    // when it is still there.
    void reload();
    const std::vector<std::unique_ptr<gfm::FmNode>> &rootItems() const;
    const QList<gfm::FmPropertyDesc> &descriptors() const { return descs_; }
    // The node whose path is path, or none.
    gfm::FmNode *nodeWithPath(const QString &path) const;

    // control: the Control key is held, which flips whether hidden
    // properties are shown (for this and later selections).
    void selectNode(gfm::FmNode *node, bool control = false);
    gfm::FmNode *selectedNode() const { return parent_; }
    const QList<gfm::FmPropertyRef> &properties() const { return properties_; }
    bool showsHidden() const { return display_invisible_; }
    void setShowsHidden(bool on) { display_invisible_ = on; }

    // The row's description (rows are those of properties()).
    const gfm::FmPropertyDesc *descriptorForRow(int row) const;
    QString labelForRow(int row) const;
    QString valueTextForRow(int row) const;
    // The set-here box of a row: its state and whether it can be changed.
    bool setHereForRow(int row) const;
    bool setHereEnabledForRow(int row) const;

    // False: nothing was changed (busy, refused, cancelled, same value).
    bool editValue(int row, const QVariant &edited);
    // The box's state after the click; false when it must be set back.
    bool setHere(int row, bool checked);
    void resetAll();
    // The toolbar item and every change: only while the engine is idle.
    bool engineIdle();

    // Where the node came from, from the copied source records.
    QString sourceText(const gfm::FmNode &node) const;
    QString sourceString(int index) const;

  signals:
    // The tree was replaced (views drop every pointer into it).
    void reloaded();
    // The rows of the node shown changed.
    void propertiesChanged();

  private:
    void rebuildProperties(bool control);
    bool exclusionAllowed(const QString &path, const QVariant &value);

    FmPrefsEngine *engine_;
    FmPrefsPrompts *prompts_;
    std::unique_ptr<gfm::FmNode> root_;
    QList<gfm::FmPropertyDesc> descs_;
    gfm::FmNode *parent_ = nullptr;
    QList<gfm::FmPropertyRef> properties_;
    bool display_invisible_ = false;
    QByteArray sources_;
};
