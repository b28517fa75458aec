#include "app/ApplicationSetup.h"

#include "common/Localizer.h"

#include <QApplication>
#include <QIcon>

namespace stashwell {

void configureApplication() {
    QApplication::setOrganizationName(QStringLiteral("Stashwell"));
    QApplication::setApplicationName(QStringLiteral(STASHWELL_BUNDLE_NAME));
    QApplication::setApplicationDisplayName(QStringLiteral(STASHWELL_BUNDLE_NAME));
    QApplication::setApplicationVersion(QStringLiteral(STASHWELL_VERSION));
    QApplication::setDesktopFileName(QStringLiteral(STASHWELL_APP_ID));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/stashwell.svg")));
    // Before any window, so that Qt's own texts are in the user's language from the first one on.
    Localizer::chooseUserLanguage();
    // Closing the main window leaves the application running; a second launch brings it back.
    QApplication::setQuitOnLastWindowClosed(false);
}

} // namespace stashwell
