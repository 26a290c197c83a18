#include "Input.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QShortcutEvent>
#include <QWindow>

namespace warolin {

namespace {

class BuddyFocus : public QObject {
  public:
    explicit BuddyFocus(QLabel* label) : QObject(label), label_(label) {}

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != label_ || event->type() != QEvent::Shortcut || !label_->buddy())
            return false;
        QWidget* buddy = label_->buddy();
        if (buddy->isVisible() && buddy->isEnabled() && buddy->focusPolicy() != Qt::NoFocus) {
            buddy->setFocus(Qt::ShortcutFocusReason);
            label_->window()->setAttribute(Qt::WA_KeyboardFocusChange);
        }
        return true;
    }

  private:
    QLabel* label_;
};

bool IsEscape(const QEvent* event) {
    const auto* key = static_cast<const QKeyEvent*>(event);
    return key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier;
}

} // namespace

void FocusOnlyBuddy(QLabel* label) {
    label->installEventFilter(new BuddyFocus(label));
}

InputBlock::InputBlock() {
    for (const QWidget* window : QApplication::topLevelWidgets())
        windows_.insert(window);
    qApp->installEventFilter(this);
}

InputBlock::~InputBlock() {
    // Input that arrived during the last stretch of work is taken from the
    // window system and dropped now, before the filter goes.
    Pump();
    qApp->removeEventFilter(this);
}

void InputBlock::Pump() {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    // What the events just handled asked for (a list laid out again by its
    // timer asks for a paint) is done now, not at the next turn.
    QCoreApplication::sendPostedEvents();
}

bool InputBlock::Blocked(QObject* receiver) const {
    // Input reaches a window before its widgets, and Qt gives the focus to
    // the widget under a press before any filter of the widget sees it: a
    // dropped click must end at the window.
    if (const auto* window = qobject_cast<const QWindow*>(receiver)) {
        for (const QWidget* widget : windows_)
            if (widget->windowHandle() == window)
                return true;
        return false;
    }
    for (QObject* object = receiver; object; object = object->parent()) {
        if (const auto* widget = qobject_cast<const QWidget*>(object))
            return windows_.contains(widget->window());
    }
    return false;
}

bool InputBlock::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::ShortcutOverride:
        if (!Blocked(watched))
            return false;
        if (IsEscape(event))
            cancel_ = true;
        return true;
    case QEvent::Close:
        if (!Blocked(watched))
            return false;
        event->ignore(); // a close event counts as accepted unless ignored
        return true;
    case QEvent::KeyRelease:
    case QEvent::Shortcut:
    case QEvent::MouseMove:
    case QEvent::Enter:
    case QEvent::Leave:
    case QEvent::HoverEnter:
    case QEvent::HoverMove:
    case QEvent::HoverLeave:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::NonClientAreaMouseButtonPress:
    case QEvent::NonClientAreaMouseButtonRelease:
    case QEvent::NonClientAreaMouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::InputMethod:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
        return Blocked(watched);
    default:
        return false;
    }
}

} // namespace warolin
