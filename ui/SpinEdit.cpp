#include "SpinEdit.h"

#include <algorithm>
#include <limits>

#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>

#include "CommandLine.h"

namespace warolin {

SpinEdit::SpinEdit(QWidget* parent) : QAbstractSpinBox(parent) {
    setButtonSymbols(QAbstractSpinBox::UpDownArrows);
    setCorrectionMode(QAbstractSpinBox::CorrectToPreviousValue);
    setKeyboardTracking(true);
    SetValue(0);
}

std::int32_t SpinEdit::Value() const {
    return NumberRule(lineEdit()->text().toStdString()).value_or(0);
}

void SpinEdit::SetValue(std::int32_t value) {
    lineEdit()->setText(QString::number(value));
}

void SpinEdit::stepBy(int steps) {
    const std::int64_t wanted = static_cast<std::int64_t>(Value()) + steps;
    const std::int64_t lowest = std::numeric_limits<std::int32_t>::min();
    const std::int64_t highest = std::numeric_limits<std::int32_t>::max();
    SetValue(static_cast<std::int32_t>(std::clamp(wanted, lowest, highest)));
}

QValidator::State SpinEdit::validate(QString&, int&) const {
    // Any text may stand in the field, also a pasted one; the number rule
    // decides what it is worth when it is read.
    return QValidator::Acceptable;
}

QAbstractSpinBox::StepEnabled SpinEdit::stepEnabled() const {
    if (isReadOnly())
        return StepNone;
    const std::int32_t value = Value();
    StepEnabled enabled = StepNone;
    if (value < std::numeric_limits<std::int32_t>::max())
        enabled |= StepUpEnabled;
    if (value > std::numeric_limits<std::int32_t>::min())
        enabled |= StepDownEnabled;
    return enabled;
}

void SpinEdit::keyPressEvent(QKeyEvent* event) {
    // Typed characters other than digits, signs and the decimal separator
    // are refused; keys without text (arrows, deletion, shortcuts) pass.
    const QString typed = event->text();
    const bool control = event->modifiers() & (Qt::ControlModifier | Qt::AltModifier);
    if (!control && typed.size() == 1 && typed.at(0).isPrint()) {
        const QChar c = typed.at(0);
        const QString decimal = locale().decimalPoint();
        if (!c.isDigit() && c != u'+' && c != u'-' && !decimal.contains(c)) {
            event->accept();
            return;
        }
    }
    QAbstractSpinBox::keyPressEvent(event);
}

} // namespace warolin
