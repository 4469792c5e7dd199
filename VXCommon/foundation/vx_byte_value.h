// Sizes in bytes as short texts with a unit ("1.5 GB", "2 KiB") and back,
// and the input formatters of size, integer, capitals and hexadecimal
// fields.
#pragma once

#include <QString>
#include <QStringList>
#include <QValidator>

#include <cstdint>

// The unit labels, index 0 "bytes" to 9 (decimal "KB".., binary "KiB"..),
// localised on first use.
const QStringList &VXDecimalUnitLabels();
const QStringList &VXBinaryUnitLabels();

class VXByteValue {
  public:
    VXByteValue();
    void setMaxFractionDigits(int digits) { maxFractionDigits_ = digits; }
    int maxFractionDigits() const { return maxFractionDigits_; }

    QString humanReadableByteStringWithBytes(uint64_t bytes, const QStringList &labels,
                                             double kilo) const;
    QString humanReadableStringBase10WithBytes(uint64_t bytes) const;
    QString humanReadableStringBase2WithBytes(uint64_t bytes) const;
    QString humanReadableStringFromByteCount(uint64_t bytes) const;
    QString SIHumanReadableStringFromByteCount(uint64_t bytes) const;
    QString alternateHumanReadableStringFromByteCount(uint64_t bytes) const;
    QString binaryHumanReadableStringFromByteCount(uint64_t bytes) const;
    // Kilo 1,024 with the decimal labels.
    QString SIBinaryHumanReadableStringFromByteCount(uint64_t bytes) const;

    // Reads "2 GB", "1.5 kib", "512": true and the value, or false and 0.
    static bool getByteValueFromString(const QString &text, uint64_t *value);

    // The one object the number functions below use (main thread).
    static VXByteValue &shared();

  private:
    int maxFractionDigits_ = 2;
};

// The number category: values scaled for display.
namespace VXByteNumber {
double humanValue(uint64_t value);
double alternateHumanValue(uint64_t value);
double humanValueScale(uint64_t value);
double humanValueUsingScale(uint64_t value, double power);
QString humanReadableLabel(uint64_t value);
QString alternateHumanReadableLabel(uint64_t value);
QString humanReadableStringFromByteCount(uint64_t bytes, int maxFractionDigits = 2);
QString alternateHumanReadableStringFromByteCount(uint64_t bytes);
QString binaryHumanReadableStringFromByteCount(uint64_t bytes);
QString SIHumanReadableStringFromByteCount(uint64_t bytes);
}  // namespace VXByteNumber

// Called where a formatter refuses typing (the interface layer beeps).
void VXSetBeepHandler(void (*handler)());

// Shows numbers as sizes; reads size texts.
class VXSizeFormatter : public QValidator {
  public:
    using QValidator::QValidator;
    static QString stringForValue(uint64_t bytes);
    // The size text's value, else the plain number; false when neither.
    static bool valueForString(const QString &text, int64_t *value);
    State validate(QString &input, int &pos) const override;
};

// Only decimal digits, within the minimum and maximum.
class VXIntegerFormatter : public QValidator {
  public:
    using QValidator::QValidator;
    void setMinimum(int minimum) { minimum_ = minimum; }
    void setMaximum(int maximum) { maximum_ = maximum; }
    State validate(QString &input, int &pos) const override;
    // The text of the last refusal ("Input is not a valid integer").
    QString errorDescription() const { return error_; }

  private:
    int minimum_ = INT32_MIN;
    int maximum_ = INT32_MAX;
    mutable QString error_;
};

// Typing becomes capitals.
class VXUppercaseStringFormatter : public QValidator {
  public:
    using QValidator::QValidator;
    State validate(QString &input, int &pos) const override;
};

// Hexadecimal digits only.
class KVHexFormatter : public QValidator {
  public:
    using QValidator::QValidator;
    State validate(QString &input, int &pos) const override;
};

// The text read as a hexadecimal number ("%llx"); 0 when nothing reads.
long long longLongValueFromHex(const QString &text);
