// The node inspector window: every field of the selected found item or
// medium as a two-column table, and the file's first 16 bytes. It follows
// the selection only while it is visible.
#pragma once

#include "gui/results/expert/node_inspector_model.h"

#include <QWidget>

#include <memory>

namespace Ui {
class NodeInspector;
}

class NodeInspector : public QWidget {
    Q_OBJECT
  public:
    static constexpr const char *kAutosaveName = "NodeInspector";

    // engine: not owned; null: the shared one.
    explicit NodeInspector(ExpertEngine *engine = nullptr, QWidget *parent = nullptr);
    ~NodeInspector() override;

    void load_catitem(const CatItem::Ptr &item);
    NodeInspectorModel &model() { return model_; }
    Ui::NodeInspector *form() const { return ui_.get(); }

  protected:
    void closeEvent(QCloseEvent *event) override;

  private:
    void showBusy();

    std::unique_ptr<Ui::NodeInspector> ui_;
    NodeInspectorModel model_;
};
