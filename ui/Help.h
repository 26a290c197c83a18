// The help file of the application and the requests for its topics.
#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace warolin {

/// The full path of the help file; set once at start (FormCreate), never
/// tested for existence.
void SetHelpFile(const QString& path);
const QString& HelpFile();

/// Shows a topic of the help file. `context` is 1 for the main window, 2 for
/// the About box and 3 for the control-lists window.
using HelpViewer = std::function<void(QWidget* owner, const QString& helpFile, int context)>;
/// Installs the viewer that ShowHelp calls.
void SetHelpViewer(HelpViewer viewer);
/// Asks the viewer for the topic `context`; nothing happens while the help
/// file path is empty or no viewer is installed.
void ShowHelp(QWidget* owner, int context);

} // namespace warolin
