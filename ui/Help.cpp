#include "Help.h"

#include <QVariant>
#include <QWidget>

namespace warolin {

namespace {

/// The name of the dynamic property that carries a widget's help context.
constexpr const char* HelpContextProperty = "helpContext";

QString& HelpFilePath() {
    static QString path;
    return path;
}

HelpViewer*& Viewer() {
    static HelpViewer* viewer = nullptr;
    return viewer;
}

} // namespace

void SetHelpFile(const QString& path) {
    HelpFilePath() = path;
}

const QString& HelpFile() {
    return HelpFilePath();
}

void SetHelpViewer(HelpViewer* viewer) {
    Viewer() = viewer;
}

HelpViewer* InstalledHelpViewer() {
    return Viewer();
}

void ShowHelp(int context) {
    if (!HelpFile().isEmpty() && Viewer())
        Viewer()->ShowTopic(HelpFile(), context);
}

void EndHelp() {
    if (!HelpFile().isEmpty() && Viewer())
        Viewer()->Quit();
}

int HelpContextOf(const QWidget* widget) {
    return widget ? widget->property(HelpContextProperty).toInt() : 0;
}

void SetHelpContext(QWidget* widget, int context) {
    widget->setProperty(HelpContextProperty, context);
}

int FindHelpContext(const QWidget* widget) {
    // parentWidget() of a window is its owner, whose context is not the
    // window's; the chain ends at the window.
    for (; widget; widget = widget->isWindow() ? nullptr : widget->parentWidget()) {
        if (const int context = HelpContextOf(widget))
            return context;
    }
    return 0;
}

} // namespace warolin
