// An edit field with up and down arrows for a whole number of days.
#pragma once

#include <QAbstractSpinBox>
#include <cstdint>

namespace warolin {

/// The value is read from the text by the number rule (decimal with an
/// optional sign, or "$" and hexadecimal digits); a text that gives no number
/// counts as 0. The arrows add or subtract 1. There are no limits within the
/// signed 32-bit range; at its ends the arrows stop.
class SpinEdit : public QAbstractSpinBox {
    Q_OBJECT
    Q_PROPERTY(int value READ Value WRITE SetValue USER true)

  public:
    explicit SpinEdit(QWidget* parent = nullptr);

    std::int32_t Value() const;
    void SetValue(std::int32_t value);
    /// The property setter the layout calls.
    void setValue(int value) { SetValue(value); }

    void stepBy(int steps) override;
    QValidator::State validate(QString& input, int& pos) const override;

  protected:
    StepEnabled stepEnabled() const override;
    void keyPressEvent(QKeyEvent* event) override;
};

} // namespace warolin
