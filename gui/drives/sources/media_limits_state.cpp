/*
 * Keeps a medium's scan range as block counts, turns it into field texts, reads typed texts back
 * into blocks, and builds the record to send. load() must come first, since it sets the non-zero
 * block size that other methods divide by. start_block_ is absolute, while end_block_ is an
 * absolute end or a length depending on nd_, so code that touches either must keep the two modes
 * apart. take() stores a typed value without comparing it with the medium's range; check() alone
 * decides whether the range is fit to send.
 */
#include "gui/drives/sources/media_limits_state.h"

#include "VXCommon/foundation/vx_cfuncs.h"

#include <QLocale>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

QString tr(const char *key) {
    return VXLocalizedString(key);
}

// Products of typed values are checked: block numbers are the user's.
std::optional<int64_t> bytesOf(int64_t blocks, int32_t blockSize) {
    int64_t r = 0;
    // With 512-byte blocks, 2^54 blocks make 2^63 bytes, one more than int64_t holds, so the
    // answer is nothing.
    if (__builtin_mul_overflow(blocks, int64_t(blockSize), &r)) return std::nullopt;
    return r;
}

}  // namespace

void MediaLimitsState::load(const QByteArray &answer, bool endMode) {
    info_ = MediaParamsInfo{};
    if (answer.size() == qsizetype(sizeof info_)) memcpy(&info_, answer.constData(), sizeof info_);
    // A peer's record: its texts may lack their NUL.
    info_.name[sizeof info_.name - 1] = 0;
    info_.dev[sizeof info_.dev - 1] = 0;
    if (info_.block_size <= 0) info_.block_size = 512;
    nd_ = endMode;
    const int64_t bs = info_.block_size;
    start_block_ = info_.effective_start / bs;
    end_block_ = info_.effective_end / bs;
    // Effective bytes 1048576 to 2097152 in 512-byte blocks give start 2048 and end 4096; in
    // length mode end_block_ becomes 2048.
    if (!nd_) end_block_ -= start_block_;
}

QString MediaLimitsState::name() const {
    return QString::fromUtf8(info_.name, qsizetype(strnlen(info_.name, sizeof info_.name)));
}

void MediaLimitsState::setEndMode(bool endMode) {
    // Without this return a repeated call would add or subtract the start a second time.
    if (endMode == nd_) return;
    // Wrapping is harmless here: the check refuses what does not fit.
    if (endMode)
        end_block_ = int64_t(uint64_t(end_block_) + uint64_t(start_block_));
    else
        end_block_ = int64_t(uint64_t(end_block_) - uint64_t(start_block_));
    nd_ = endMode;
}

std::optional<int64_t> MediaLimitsState::parse(const QString &text, bool hex) {
    if (hex) {
        const QString s = text.trimmed();
        uint64_t v = 0;
        for (QChar c : s) {
            const int d = c.isDigit() ? c.digitValue()
                          : (c.toLower() >= 'a' && c.toLower() <= 'f')
                              ? c.toLower().unicode() - 'a' + 10
                              : -1;
            // isDigit() also accepts digits of other scripts, so the second test keeps the number
            // to ASCII.
            if (d < 0 || c.unicode() > 127) break;
            // Tests before multiplying that v * 16 + d stays within int64_t.
            if (v > (uint64_t(std::numeric_limits<int64_t>::max()) - uint64_t(d)) / 16)
                return std::nullopt;
            v = v * 16 + uint64_t(d);
        }
        return int64_t(v);
    }
    QString s = text.trimmed();
    bool ok = false;
    for (const QLocale &l : {QLocale(), QLocale::c()}) {
        const qlonglong v = l.toLongLong(s, &ok);
        if (ok) return int64_t(v);
    }
    // Reached when neither locale reads an integer, as for "1.5", which becomes 1, or twenty
    // nines, which become 1e20 and are refused.
    double d = QLocale().toDouble(s, &ok);
    if (!ok) d = QLocale::c().toDouble(s, &ok);
    if (!ok || std::isnan(d)) return int64_t(0);
    // The limit lies a little below 2^63 (about 9.223e18), as casting a double outside int64_t's
    // range is undefined.
    if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) return std::nullopt;
    return int64_t(std::trunc(d));
}

std::optional<QString> MediaLimitsState::take(Field field, const QString &text) {
    const std::optional<int64_t> v = parse(text, hex_);
    if (!v) return tr("This value is too large.");
    const int64_t bs = info_.block_size;
    switch (field) {
        case kStartBlock:
            start_block_ = *v;
            break;
        case kStartByte:
            // A start is rounded up to a whole block.
            start_block_ = *v / bs + (*v % bs > 0 ? 1 : 0);
            break;
        case kEndBlock:
            end_block_ = *v;
            break;
        case kEndByte:
            // Division drops the part block: 1000 becomes 1 block of 512, where a typed start of
            // 1000 becomes 2.
            end_block_ = *v / bs;
            break;
    }
    return std::nullopt;
}

void MediaLimitsState::originalStart() {
    // In length mode the length is kept, so the end moves along with the start.
    start_block_ = info_.orig_start / info_.block_size;
}

void MediaLimitsState::originalEnd() {
    end_block_ = info_.orig_end / info_.block_size;
    if (!nd_) end_block_ -= start_block_;
}

void MediaLimitsState::revert() {
    // The start goes first because originalEnd() subtracts it in length mode.
    originalStart();
    originalEnd();
}

QString MediaLimitsState::val2str(int64_t value) const {
    return hex_ ? QString::asprintf("%llx", static_cast<long long>(value))
                : QString::asprintf("%lld", static_cast<long long>(value));
}

MediaLimitsState::Texts MediaLimitsState::texts() const {
    Texts t;
    t.name = name();
    t.endBlockLabel = nd_ ? tr("Block #") : tr("# Blocks");
    t.endByteLabel = nd_ ? tr("Byte #") : tr("# Bytes");
    t.endBoxTitle = nd_ ? tr("Scan End") : tr("Scan Length");
    t.origEndLabel = nd_ ? tr("End") : tr("Length");
    t.endBoxToolTip =
        nd_ ? tr("Scan will end just before this point.") : tr("Will scan this much.");
    const int32_t bs = info_.block_size;
    // A byte value beyond 64 bits is shown as nothing; Done refuses it.
    auto bytes = [&](int64_t blocks) {
        const std::optional<int64_t> b = bytesOf(blocks, bs);
        return b ? val2str(*b) : QString("");
    };
    t.values[kStartBlock] = val2str(start_block_);
    t.values[kStartByte] = bytes(start_block_);
    t.values[kEndBlock] = val2str(end_block_);
    t.values[kEndByte] = bytes(end_block_);
    const QString orig = tr("Original: %@");
    const int64_t origEnd =
        nd_ ? info_.orig_end : int64_t(uint64_t(info_.orig_end) - uint64_t(info_.orig_start));
    // replace() edits in place, so each tip works on its own copy of orig.
    auto tip = [&](int64_t v) { return QString(orig).replace("%@", val2str(v)); };
    t.toolTips[kStartBlock] = tip(info_.orig_start / bs);
    t.toolTips[kStartByte] = tip(info_.orig_start);
    t.toolTips[kEndBlock] = tip(origEnd / bs);
    t.toolTips[kEndByte] = tip(origEnd);
    return t;
}

std::optional<QString> MediaLimitsState::check(Applied *out) const {
    const int32_t bs = info_.block_size;
    const std::optional<int64_t> start = bytesOf(start_block_, bs);
    int64_t endBlocks = end_block_;
    // In end mode the addition is skipped and endBlocks keeps end_block_; in length mode start
    // 2048 plus length 2048 gives end 4096.
    const bool sumOverflows = !nd_ && __builtin_add_overflow(end_block_, start_block_, &endBlocks);
    const std::optional<int64_t> end = sumOverflows ? std::nullopt : bytesOf(endBlocks, bs);
    if (!start || !end)
        return tr("The range is too large: its byte offsets do not fit in 64 bits.");
    if (*end <= *start) return tr("The range is empty: its end must lie after its start.");
    if (*start < info_.orig_start || *end > info_.orig_end)
        return tr("The range must lie within the original start and end of the drive/volume.");
    // Written on success only; apart from the two effective offsets the record is the one load()
    // left.
    if (out) {
        out->record = info_;
        out->record.effective_start = *start;
        out->record.effective_end = *end;
        out->effectiveStart = *start;
        out->effectiveEnd = *end;
    }
    return std::nullopt;
}
