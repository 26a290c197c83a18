// The message boxes of the windows: the information message, the question
// and the failure report. The windows reach them only through WindowDialogs,
// so that a test can answer the questions and read the texts.
#pragma once

#include <QString>
#include <functional>
#include <string>

#include "ControlListDisplay.h"

class QWidget;

namespace warolin {

/// The application's title: the caption of the information message and of
/// the failure report.
inline constexpr const char* ApplicationTitle = "Warolin";

class WindowDialogs : public Dialogs {
  public:
    /// The failure report: caption "Warolin", the stop icon, one OK button,
    /// and `message` with the full stop ReportText adds.
    virtual void FailureReport(const std::string& message) = 0;
    /// Asks for the help topic of `context` (1 main window, 2 About box,
    /// 3 control-lists window); `owner` is the window that asks.
    virtual void Help(QWidget* owner, int context) = 0;
};

/// The real boxes: modal for the whole application and centred on the screen.
class MessageBoxDialogs : public WindowDialogs {
  public:
    void Information(const std::string& text) override;
    bool Question(const std::string& caption, const std::string& text) override;
    void FailureReport(const std::string& message) override;
    /// Passes the request to ShowHelp (Help.h).
    void Help(QWidget* owner, int context) override;
};

/// The width a dialog needs so that its title bar shows `title` whole.
int TitleRoom(const QString& title);

/// A help request that starts at `start` (a help button, or the control that
/// has the focus): asks `dialogs` for the topic that FindHelpContext (Help.h)
/// finds along the chain of parents; nothing when it finds none.
void RequestHelp(WindowDialogs& dialogs, QWidget* start);

/// F1 anywhere in `window`: a help request from the control that has the
/// focus in it, or from the window itself when none has.
void AddHelpKey(QWidget* window, WindowDialogs& dialogs);

/// Runs `handler` as an event handler does: a Failure (or any other
/// exception) it raises ends it and is shown by the failure report, and the
/// program goes on.
void Guarded(WindowDialogs& dialogs, const std::function<void()>& handler);

} // namespace warolin
