// The help file of the application, the help contexts of the windows, and
// the requests for the help topics.
#pragma once

#include <QString>

class QWidget;

namespace warolin {

/// The full path of the help file; set once at start (FormCreate), never
/// tested for existence.
void SetHelpFile(const QString& path);
const QString& HelpFile();

/// Shows the topics of a help file. The program installs one viewer; the
/// help requests and the help end go to it.
class HelpViewer {
  public:
    virtual ~HelpViewer() = default;
    /// Shows the topic `context` of `helpFile`. A missing file or topic is
    /// the viewer's to report; the program goes on either way.
    virtual void ShowTopic(const QString& helpFile, int context) = 0;
    /// The program no longer needs the help: close whatever was opened.
    virtual void Quit() = 0;
};

/// Installs the viewer that ShowHelp and EndHelp call; nullptr removes it.
/// The viewer is not owned.
void SetHelpViewer(HelpViewer* viewer);
HelpViewer* InstalledHelpViewer();

/// Asks the viewer for the topic `context` of the help file; nothing happens
/// while the help file path is empty or no viewer is installed.
void ShowHelp(int context);

/// The help end at program end: tells the viewer, once per call, that the
/// program no longer needs it, whether or not help was ever shown. Nothing
/// happens while the help file path is empty or no viewer is installed.
void EndHelp();

/// The help context of `widget` itself (1 main window, 2 About box, 3
/// control-lists window); 0 when it has none.
int HelpContextOf(const QWidget* widget);
void SetHelpContext(QWidget* widget, int context);

/// The context of a help request that starts at `widget`: its own help
/// context if nonzero, else that of the widget containing it, and so on up
/// to its window. 0 when the chain ends without one, or `widget` is null.
int FindHelpContext(const QWidget* widget);

} // namespace warolin
