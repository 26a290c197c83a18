#include "Help.h"

namespace warolin {

namespace {

QString& HelpFilePath() {
    static QString path;
    return path;
}

HelpViewer& Viewer() {
    static HelpViewer viewer;
    return viewer;
}

} // namespace

void SetHelpFile(const QString& path) {
    HelpFilePath() = path;
}

const QString& HelpFile() {
    return HelpFilePath();
}

void SetHelpViewer(HelpViewer viewer) {
    Viewer() = std::move(viewer);
}

void ShowHelp(QWidget* owner, int context) {
    if (!HelpFile().isEmpty() && Viewer())
        Viewer()(owner, HelpFile(), context);
}

} // namespace warolin
