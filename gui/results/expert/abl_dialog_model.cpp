#include "gui/results/expert/abl_dialog_model.h"

#include "gui/results/expert/expert_engine.h"
#include "gui/results/expert/expert_notices.h"

#include <cstdio>

AblDialogModel::AblDialogModel(int64_t keyref, ExpertEngine *engine, QObject *parent)
    : QObject(parent), engine_(engine), keyref_(keyref) {}

ExpertEngine *AblDialogModel::engine() const {
    return engine_ ? engine_ : ExpertEngine::shared();
}

bool AblDialogModel::engineIdle() {
    ExpertEngine *e = engine();
    busy_ = !e || e->busy();
    return !busy_;
}

QString AblDialogModel::blockSizeText(int32_t v, int base) {
    return base == 10 ? QString::asprintf("%d", v) : QString::asprintf("%x", unsigned(v));
}

QString AblDialogModel::offsetText(int64_t v, int base) {
    return base == 10 ? QString::asprintf("%lld", (long long)v)
                      : QString::asprintf("%llx", (unsigned long long)v);
}

int32_t AblDialogModel::readBlockSize(const QString &text, int base) {
    const QByteArray t = text.toLatin1();
    if (base == 10) {
        int v = 0;
        return sscanf(t.constData(), "%d", &v) == 1 ? v : 0;
    }
    unsigned v = 0;
    return sscanf(t.constData(), "%x", &v) == 1 ? int32_t(v) : 0;
}

int64_t AblDialogModel::readOffset(const QString &text, int base) {
    const QByteArray t = text.toLatin1();
    if (base == 10) {
        long long v = 0;
        return sscanf(t.constData(), "%lld", &v) == 1 ? v : 0;
    }
    unsigned long long v = 0;
    return sscanf(t.constData(), "%llx", &v) == 1 ? int64_t(v) : 0;
}

void AblDialogModel::clearRow(Row &r) {
    r = Row{};
}

void AblDialogModel::init_from_backend() {
    if (!engineIdle()) {
        emit changed();
        return;
    }
    const std::optional<QByteArray> answer = engine()->ablInfo(keyref_);
    if (!answer) {
        emit changed();
        return;
    }
    const std::vector<expert::AblRecord> records = expert::parseAblInfo(*answer);
    std::vector<expert::AblRecord> candidates;
    if (!records.empty()) {
        const expert::AblRecord &user = records.back();
        user_block_size_ = blockSizeText(user.block_size, block_size_base_);
        user_offset_ = offsetText(user.offset, offset_base_);
        candidates.assign(records.begin(), records.end() - 1);
    }
    candidates_ = int(candidates.size());
    const int32_t current = engine()->currentAblSet(keyref_);
    user_selected_ = current == kUserSet;
    for (int i = 0; i < kRows; i++) {
        Row &r = rows_[size_t(i)];
        if (i >= candidates_) {
            clearRow(r);
            continue;
        }
        const expert::AblRecord &c = candidates[size_t(i)];
        r.inUse = true;
        r.blockSize = blockSizeText(c.block_size, block_size_base_);
        r.offset = offsetText(c.offset, offset_base_);
        r.editable = c.cls == 3;
        r.selectable = true;
        r.selected = i == current;
    }
    emit changed();
}

void AblDialogModel::selectCandidate(int row) {
    if (row < 0 || row >= candidates_ || row >= kRows || !engineIdle()) {
        emit changed();
        return;
    }
    user_selected_ = false;
    engine()->setAblSet(row, keyref_);
    expert_post_abl_changed();
    init_from_backend();
}

void AblDialogModel::selectUser() {
    if (!engineIdle()) {
        emit changed();
        return;
    }
    for (Row &r : rows_) r.selected = false;
    engine()->setAblSet(kUserSet, keyref_);
    expert_post_abl_changed();
    init_from_backend();
}

void AblDialogModel::blockSizeChanged(const QString &text) {
    const int32_t v = readBlockSize(text, block_size_base_);
    if (v == user_bs_value_) return;
    if (!engineIdle()) {
        emit changed();
        return;
    }
    user_bs_value_ = v;
    engine()->setAblBlockSize(kUserSet, v, keyref_);
    expert_post_abl_changed();
}

void AblDialogModel::offsetChanged(const QString &text) {
    const int64_t v = readOffset(text, offset_base_);
    if (v == user_offset_value_) return;
    if (!engineIdle()) {
        emit changed();
        return;
    }
    user_offset_value_ = v;
    engine()->setAblOffset(kUserSet, v, keyref_);
    stepper_ = v;
    expert_post_abl_changed();
}

void AblDialogModel::stepperChanged(int64_t value) {
    offsetChanged(offsetText(value, offset_base_));
    init_from_backend();
}

void AblDialogModel::setBlockSizeBase(int base) {
    block_size_base_ = base == 10 ? 10 : 16;
    init_from_backend();
}

void AblDialogModel::setOffsetBase(int base) {
    offset_base_ = base == 10 ? 10 : 16;
    init_from_backend();
}

void AblDialogModel::nodeSelectionChanged(const CatItem::Ptr &item) {
    if (!item) return;
    // Slot, type and the whole file-system index: file systems 1 and 257
    // of one scan differ only above the low eight bits.
    if (expert::sameFileSystem(item->keyref(), keyref_)) return;
    keyref_ = item->keyref();
    init_from_backend();
}
