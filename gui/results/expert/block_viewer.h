// The raw block viewer without its window: one 512-byte block of the source
// medium (by block on the medium) or of one fork of a found file (by block
// inside the fork, shown at its medium addresses), the navigation, and the
// following of the results browser's selection. While the engine is busy
// nothing is asked: the window keeps what it shows and waits for idle.
#pragma once

#include "gui/drives/media/media.h"
#include "gui/results/tree/cat_item.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>

class ExpertEngine;

class BlockViewer : public QObject {
    Q_OBJECT
  public:
    // engine: not owned; null: ExpertEngine::shared() at each use.
    explicit BlockViewer(ExpertEngine *engine = nullptr, QObject *parent = nullptr);

    void set_media(const MediaPtr &media, int64_t start);
    void set_file_start(const QString &name, int32_t mediaID, int64_t keyref, int32_t fork,
                        bool show);
    void get_start_addr();
    void display_special(const QString &message);
    void clear_special() { special_.clear(); }

    void updateUI();
    void nextBlock();
    void previousBlock();
    void goToFirstBlock();
    void goToLastBlock();
    void goToBlock(int64_t block);
    // The medium's last block; -1 without a medium (file mode).
    int64_t lastBlock() const;
    // The medium's size / 512: the window's medium, else the main window's source.
    int64_t mediumBlocks() const;
    // Page Down, Page Up, Home and End (Qt key codes); false for other keys.
    bool handleKey(int key);

    void setPinned(bool pinned) { pinned_ = pinned; }
    bool is_pinned() const { return pinned_; }

    // "abl_changed" and "node_selected".
    void ablChanged();
    void nodeSelectionChanged(int n, const CatItem::Ptr &item);

    bool trackFile() const { return track_file_; }
    int64_t blockNumber() const { return block_number_; }
    int64_t startAddr() const { return start_addr_; }
    int64_t keyref() const { return keyref_; }
    int32_t fork() const { return fork_; }
    const QString &name() const { return name_; }
    const QString &special() const { return special_; }
    const QString &title() const { return title_; }
    const QString &statusText() const { return status_; }
    const QString &dump() const { return dump_; }
    const QByteArray &block() const { return block_; }
    // The engine was busy at the last redraw; controls are off.
    bool engineBusy() const { return busy_; }
    static QString busyText();

  signals:
    void changed();
    void beep();
    void titleChanged(const QString &title);
    void showRequested();

  private:
    ExpertEngine *engine() const;
    void setTitle(const QString &title);
    // False (and the busy state) when the engine runs a command.
    bool engineIdle();

    ExpertEngine *engine_;
    MediaPtr media_;
    QString name_;
    int32_t media_id_ = 0;
    int64_t keyref_ = 0;
    int32_t fork_ = 0;
    bool track_file_ = false;
    bool need_start_ = false;
    int64_t start_addr_ = 0;
    int64_t block_number_ = 0;
    QString special_;
    bool pinned_ = false;
    bool busy_ = false;
    QString title_, status_, dump_;
    QByteArray block_;
    QTimer idle_poll_;
};
