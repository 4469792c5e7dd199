// The allocation-block dialog without its window: the candidate layouts the
// backend calibrated for one file system (eight rows), the user's own layout
// (set 99), and the choosing and entering of a layout. Every change is sent
// at once and the rows are read from the backend again; while the engine is
// busy nothing is asked or sent (the backend would drop the setters silently).
#pragma once

#include "gui/results/expert/expert_records.h"
#include "gui/results/tree/cat_item.h"

#include <QObject>
#include <QString>

#include <array>
#include <cstdint>

class ExpertEngine;

class AblDialogModel : public QObject {
    Q_OBJECT
  public:
    static constexpr int kRows = 8;
    static constexpr int32_t kUserSet = 99;

    struct Row {
        QString blockSize, offset;
        bool inUse = false;     // a candidate fills it
        bool editable = false;  // class 3: its texts are enabled and editable
        bool selectable = false;
        bool selected = false;
    };

    explicit AblDialogModel(int64_t keyref, ExpertEngine *engine = nullptr,
                            QObject *parent = nullptr);

    void init_from_backend();
    void selectCandidate(int row);
    void selectUser();
    // The user fields' texts after an edit.
    void blockSizeChanged(const QString &text);
    void offsetChanged(const QString &text);
    void stepperChanged(int64_t value);
    void setBlockSizeBase(int base);
    void setOffsetBase(int base);
    void nodeSelectionChanged(const CatItem::Ptr &item);

    int64_t keyref() const { return keyref_; }
    int blockSizeBase() const { return block_size_base_; }
    int offsetBase() const { return offset_base_; }
    const std::array<Row, kRows> &rows() const { return rows_; }
    const QString &userBlockSize() const { return user_block_size_; }
    const QString &userOffset() const { return user_offset_; }
    bool userSelected() const { return user_selected_; }
    bool userVisible() const { return user_abl_visible_; }
    void make_user_abl_visible(bool v) { user_abl_visible_ = v; }
    int64_t stepperValue() const { return stepper_; }
    // The engine was busy at the last filling or change; controls are off.
    bool engineBusy() const { return busy_; }
    // The number of candidates of the last answer.
    int candidates() const { return candidates_; }

    // "%d"/"%x" and "%lld"/"%llx" as the fields show and read them; text
    // that does not read gives 0.
    static QString blockSizeText(int32_t v, int base);
    static QString offsetText(int64_t v, int base);
    static int32_t readBlockSize(const QString &text, int base);
    static int64_t readOffset(const QString &text, int base);

  signals:
    void changed();

  private:
    ExpertEngine *engine() const;
    bool engineIdle();
    void clearRow(Row &r);

    ExpertEngine *engine_;
    int64_t keyref_;
    int block_size_base_ = 10;
    int offset_base_ = 16;
    int32_t user_bs_value_ = 0;
    int64_t user_offset_value_ = 0;
    bool user_abl_visible_ = true;
    bool user_selected_ = false;
    bool busy_ = false;
    int candidates_ = 0;
    int64_t stepper_ = 0;
    QString user_block_size_, user_offset_;
    std::array<Row, kRows> rows_{};
};
