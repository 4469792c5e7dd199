// The scan range panel's state without its view: the backend's record of a
// medium's range, the start and the end (or length) in blocks, the texts the
// panel shows, and the check a range passes before it is sent.
#pragma once

#include "engine/include/media_info.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

class MediaLimitsState {
  public:
    enum Field { kStartBlock, kStartByte, kEndBlock, kEndByte };

    struct Texts {
        QString name;
        QString values[4];    // by Field
        QString toolTips[4];  // "Original: %@"
        QString endBlockLabel, endByteLabel, endBoxTitle, origEndLabel, endBoxToolTip;
    };

    // A get_media_params: answer: used only at exactly one record's size,
    // else the record stays zero. A block size of 0 counts as 512.
    void load(const QByteArray &answer, bool endMode);
    const MediaParamsInfo &info() const { return info_; }
    int32_t blockSize() const { return info_.block_size; }
    QString name() const;

    bool endMode() const { return nd_; }
    // The range stays the same; only its end is shown another way.
    void setEndMode(bool endMode);
    bool hex() const { return hex_; }
    void setHex(bool hex) { hex_ = hex; }

    int64_t startBlock() const { return start_block_; }
    // The end block in end mode, the length in blocks in length mode.
    int64_t endBlock() const { return end_block_; }

    // A typed value (in the current base). A number that does not fit in
    // 64 bits changes nothing and answers the text to show.
    std::optional<QString> take(Field field, const QString &text);
    void originalStart();
    void originalEnd();
    void revert();

    QString val2str(int64_t value) const;
    Texts texts() const;

    // The range to send as a whole record, or the reason it is refused:
    // empty or inverted, outside the original start and end, or with byte
    // offsets beyond 64 bits.
    struct Applied {
        MediaParamsInfo record{};
        int64_t effectiveStart = 0;
        int64_t effectiveEnd = 0;
    };
    std::optional<QString> check(Applied *out) const;

    // Reads a typed text: hexadecimal takes the leading hexadecimal digits
    // (0 with none), decimal a number in the user's or the C locale (0 when
    // it is none). Nothing when the number does not fit in int64.
    static std::optional<int64_t> parse(const QString &text, bool hex);

  private:
    MediaParamsInfo info_{};
    int64_t start_block_ = 0;
    int64_t end_block_ = 0;
    bool nd_ = true;
    bool hex_ = true;
};
