#include "gui/results/expert/block_viewer.h"

#include "VXCommon/foundation/vx_cfuncs.h"
#include "VXCommon/foundation/vx_strings.h"
#include "gui/results/expert/expert_engine.h"
#include "gui/results/expert/expert_records.h"
#include "gui/core/base/app_delegate.h"

#include <Qt>

#include <cstdint>

namespace {

// A looked-up format with its "%@" and "%llx" filled in turn.
QString fill(const char *key, const QStringList &args) {
    const QString fmt = VXLocalizedString(key);
    QString out;
    int next = 0;
    for (qsizetype i = 0; i < fmt.size(); i++) {
        if (fmt[i] == '%' && fmt.mid(i, 2) == "%@" && next < args.size()) {
            out += args[next++];
            i += 1;
        } else if (fmt[i] == '%' && fmt.mid(i, 4) == "%llx" && next < args.size()) {
            out += args[next++];
            i += 3;
        } else {
            out += fmt[i];
        }
    }
    return out;
}

QString hex(int64_t v) {
    return QString::number(qulonglong(v), 16);
}

}  // namespace

BlockViewer::BlockViewer(ExpertEngine *engine, QObject *parent) : QObject(parent), engine_(engine) {
    // While busy the engine is only watched through the status block.
    idle_poll_.setInterval(250);
    connect(&idle_poll_, &QTimer::timeout, this, [this] {
        ExpertEngine *e = this->engine();
        if (e && !e->busy()) {
            idle_poll_.stop();
            updateUI();
        }
    });
}

ExpertEngine *BlockViewer::engine() const {
    return engine_ ? engine_ : ExpertEngine::shared();
}

QString BlockViewer::busyText() {
    return VXLocalizedString("The scan engine is busy. The block is shown when it is done.");
}

bool BlockViewer::engineIdle() {
    ExpertEngine *e = engine();
    busy_ = !e || e->busy();
    if (busy_ && !idle_poll_.isActive()) idle_poll_.start();
    return !busy_;
}

void BlockViewer::setTitle(const QString &title) {
    title_ = title;
    emit titleChanged(title);
}

void BlockViewer::set_media(const MediaPtr &media, int64_t start) {
    media_ = media;
    name_ = media ? media->name() : QString();
    keyref_ = 0;
    fork_ = 0;
    track_file_ = false;
    need_start_ = false;
    start_addr_ = start;
    block_number_ = start / expert::kBlockSize;
    media_id_ = media ? media->media_id() : 0;
    emit showRequested();
    updateUI();
    setTitle(fill("Media data for %@", {name_}));
}

void BlockViewer::set_file_start(const QString &name, int32_t mediaID, int64_t keyref, int32_t fork,
                                 bool show) {
    media_.reset();
    name_ = name;
    keyref_ = keyref;
    fork_ = fork;
    media_id_ = mediaID;
    track_file_ = true;
    block_number_ = 0;
    get_start_addr();
    if (show) emit showRequested();
    setTitle(fork == 1 ? fill("Resource from %@", {name}) : name);
    updateUI();
}

void BlockViewer::get_start_addr() {
    // Asked when the engine is free again.
    need_start_ = true;
    if (!engineIdle()) return;
    const std::optional<int64_t> start = engine()->forkStart(keyref_, fork_);
    start_addr_ = start.value_or(0);
    need_start_ = false;
}

void BlockViewer::display_special(const QString &message) {
    special_ = message;
    setTitle(VXLocalizedString("Data display"));
    updateUI();
}

void BlockViewer::updateUI() {
    if (!special_.isEmpty()) {
        status_ = special_;
        dump_.clear();
        block_.clear();
        busy_ = false;
        emit changed();
        return;
    }
    if (!engineIdle()) {
        emit changed();
        return;
    }
    if (track_file_ && need_start_) get_start_addr();
    const int64_t offset = block_number_ * expert::kBlockSize;
    QByteArray data;
    int64_t base = offset;
    if (track_file_) {
        data = engine()->fileData(keyref_, offset, expert::kBlockSize, fork_);
        // A fork start from the peer may be anything: no signed overflow.
        base = int64_t(uint64_t(start_addr_) + uint64_t(offset));
    } else {
        data = engine()->mediaData(media_id_, offset, expert::kBlockSize);
    }
    block_ = expert::fullBlock(data);
    if (block_.isEmpty()) {
        status_ = fill("Can't read block #%@", {VXString::formatNumber(block_number_)});
        dump_.clear();
    } else {
        const int64_t blocks = mediumBlocks();
        status_ = fill("Block #%@ (0x%llx) - Total media blocks: %@ (0x%llx)",
                       {VXString::formatNumber(block_number_), hex(block_number_),
                        VXString::formatNumber(blocks), hex(blocks)});
        dump_ = expert::blockDump(block_, base);
    }
    emit changed();
}

int64_t BlockViewer::mediumBlocks() const {
    MediaPtr m = media_;
    if (!m && SKAppDelegate::shared()) m = SKAppDelegate::shared()->src_media();
    return m ? m->size() / expert::kBlockSize : 0;
}

int64_t BlockViewer::lastBlock() const {
    return media_ ? media_->size() / expert::kBlockSize - 1 : -1;
}

void BlockViewer::nextBlock() {
    if (busy_ && !engineIdle()) return;
    const int64_t last = lastBlock();
    if (last >= 0 && block_number_ >= last) {
        emit beep();
        return;
    }
    if (block_number_ < INT64_MAX / expert::kBlockSize) block_number_++;
    updateUI();
}

void BlockViewer::previousBlock() {
    if (busy_ && !engineIdle()) return;
    if (block_number_ <= 0) {
        emit beep();
        block_number_ = 0;
    } else {
        block_number_--;
    }
    updateUI();
}

void BlockViewer::goToFirstBlock() {
    if (busy_ && !engineIdle()) return;
    block_number_ = 0;
    updateUI();
}

void BlockViewer::goToLastBlock() {
    if (busy_ && !engineIdle()) return;
    const int64_t last = lastBlock();
    if (last == -1) return;
    block_number_ = last;
    updateUI();
}

void BlockViewer::goToBlock(int64_t block) {
    if (busy_ && !engineIdle()) return;
    constexpr int64_t kMax = INT64_MAX / expert::kBlockSize;
    block_number_ = block < 0 ? 0 : block > kMax ? kMax : block;
    updateUI();
}

bool BlockViewer::handleKey(int key) {
    switch (key) {
        case Qt::Key_PageDown:
            nextBlock();
            return true;
        case Qt::Key_PageUp:
            previousBlock();
            return true;
        case Qt::Key_Home:
            goToFirstBlock();
            return true;
        case Qt::Key_End:
            goToLastBlock();
            return true;
        default:
            return false;
    }
}

void BlockViewer::ablChanged() {
    if (!track_file_) return;
    get_start_addr();
    updateUI();
}

void BlockViewer::nodeSelectionChanged(int n, const CatItem::Ptr &item) {
    if (!track_file_ || pinned_) return;
    if (n == 0) {
        display_special(VXLocalizedString("No selection"));
    } else if (n > 1) {
        display_special(VXLocalizedString("Multiple selection"));
    } else if (!item) {
        return;
    } else if (item->is_dir()) {
        display_special(VXLocalizedString("Directory selected"));
    } else {
        clear_special();
        set_file_start(item->name(), item->media_id(), item->keyref(), 0, false);
    }
}
