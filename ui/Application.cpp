/*
 * Copies the program's constant texts, decoded from UTF-8, and its icon into the given application
 * object, then switches on the accessibility support for the program's own widgets.
 */
#include "Application.h"

#include <QApplication>
#include <QIcon>

#include "Accessible.h"
#include "Look.h"
#include "VersionRecord.h"
#include "WindowDialogs.h"

namespace warolin {

void SetUpApplication(QApplication& app) {
    app.setApplicationName(QString::fromUtf8(ApplicationTitle));
    app.setApplicationVersion(QString::fromUtf8(version::ProductVersion));
    app.setOrganizationName(QString::fromUtf8(version::CompanyName));
    app.setDesktopFileName(QStringLiteral("warolin"));
    app.setWindowIcon(ProgramIcon());
    InstallAccessibility();
}

} // namespace warolin
