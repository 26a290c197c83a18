// The help viewer: a window of the program that shows one topic of the help
// file at a time.
#pragma once

#include <QWidget>

#include "Help.h"

class QTextBrowser;
class QUrl;

namespace warolin {

/// Shows the topic of a context number from the help file, or a short notice
/// when the file or the topic is missing. Links between the topics
/// ("#context-N") open the other topic. It is a window of its own, owned by
/// the main window, and stays hidden until the first request. It opens
/// fully on the screen of its owner; Esc and Ctrl+W close it.
class HelpWindow : public QWidget, public HelpViewer {
    Q_OBJECT

  public:
    explicit HelpWindow(QWidget* owner);
    /// Removes itself as the installed viewer if it is the one.
    ~HelpWindow() override;

    /// Reads `helpFile` anew and shows the topic `context`, or the notice;
    /// brings the window to the front, also while a modal window is open.
    void ShowTopic(const QString& helpFile, int context) override;
    /// Closes the window.
    void Quit() override;

    /// The context number of the topic shown; 0 while a notice is shown or
    /// nothing was shown yet.
    int Topic() const { return topic_; }
    QTextBrowser* Browser() const { return browser_; }

  protected:
    /// A new palette (a dark desktop) colours the topic anew.
    void changeEvent(QEvent* event) override;

  private:
    /// Shows `html` in the colours of the window's palette.
    void ShowDocument(const QString& html);
    void ShowNotice(const QString& text);
    void FollowLink(const QUrl& url);
    void BringToFront();
    void PlaceOnOwnersScreen();

    QTextBrowser* browser_;
    QString helpFile_;
    QString document_;
    int topic_ = 0;
};

} // namespace warolin
