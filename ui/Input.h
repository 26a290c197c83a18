// What the windows do with the user's input beyond Qt's own handling: an
// access key that only moves the focus, and no input at all while the engine
// works.
#pragma once

#include <QObject>
#include <QPointer>
#include <QSet>

class QLabel;
class QWidget;

namespace warolin {

/// The access key of `label` moves the focus to its buddy and does nothing
/// else; Qt's own handling would also click a buddy that is a button or a
/// check box.
void FocusOnlyBuddy(QLabel* label);

/// While it lives, the windows that are open when it is made take no input:
/// mouse, keys, wheel, access keys, drops and the window system's close
/// requests are dropped on arrival, never queued for later, and neither move
/// the focus nor light up what lies under the pointer. Windows that
/// open later (the actions' questions and messages) take input as usual.
/// Esc in a blocked window is noted as a request to cancel.
///
/// Pump() hands the window system's pending events to Qt, so that the
/// windows paint, react to exposure and run their timers while the engine
/// works on the GUI thread; the input among those events is dropped here.
class InputBlock : public QObject {
    Q_OBJECT

  public:
    InputBlock();
    ~InputBlock() override;
    InputBlock(const InputBlock&) = delete;
    InputBlock& operator=(const InputBlock&) = delete;

    /// True once Esc was pressed in one of the blocked windows.
    bool CancelRequested() const { return cancel_; }
    /// Processes every pending event of the window system and every posted
    /// event (paints included) once.
    static void Pump();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    bool Blocked(QObject* receiver) const;

    QSet<const QWidget*> windows_;
    bool cancel_ = false;
};

} // namespace warolin
