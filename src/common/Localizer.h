#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class QAction;
class QMenu;
class QMenuBar;
class QTranslator;

namespace stashwell {

// Looks up every text the user sees by its key. A key is searched in the string table of the user's
// language, then in the development language's table (English), and at last the key itself is the
// answer, so a lookup never fails. The development-language table is held in a cache for a short
// while after loading, since fallbacks tend to come in bursts (a window filling its labels), and
// then dropped. The class also provides the standard button titles and translates a whole menu
// tree, forming each item's key from the titles on its path. The language of the user's table also
// decides Qt's own texts (key names such as "Ctrl" in menus, standard buttons, the file dialog):
// choosing that table installs Qt's translation for the same language. Everything here runs on the
// main thread only; the cache is not locked.
class Localizer {
public:
    Localizer() = delete;

    // The text for the key in the default table: user's language, development language, key.
    static QString localizedStringForKey(const QString& key);
    // The same in the named table; a null or empty table names the default table ("Default").
    static QString localizedStringForKey(const QString& key, const QString& table);
    // The development language's text for the key in the default table, else the key.
    static QString nonLocalizedStringForKey(const QString& key);
    // The development language's text for the key in the named table, else the key.
    static QString nonlocalizedStringForKey(const QString& key, const QString& table);
    // The text for a key with plural forms in the default table, in the form the table's language
    // uses for count, with "%n" replaced by count in the user's number format. Searched as above.
    static QString localizedStringForCount(const QString& key, qint64 count);

    // Chooses the user's table, if no lookup has yet, and with it Qt's own texts (once the
    // application exists); answers its language ("de"), empty when no table is there for the
    // user's languages.
    static QString chooseUserLanguage();

    // The development language's table, loaded when the cache is empty; null when it cannot be found.
    static const QTranslator* developmentTranslator();
    // Empties the development-language cache.
    static void cleanNativBundle();

    static QString okButtonTitle();
    static QString cancelButtonTitle();
    static QString yesButtonTitle();
    static QString noButtonTitle();
    static QString openButtonTitle();
    static QString dontShowAgainButtonTitle();
    static QString dontAskAgainButtonTitle();

    // Translates every item of the menu and, through the submenus, the whole tree below it.
    static void localizeMenu(QMenuBar* menu, const QString& name, const QString& table);
    static void localizeMenu(QMenu* menu, const QString& name, const QString& table);
    // Translates one item under the key name + "_" + its title, and then its submenu.
    static void _localizeMenuItem(QAction* item, const QString& name, const QString& table);

    // The table file in `directory` for the first of the languages (BCP 47 tags as
    // QLocale::uiLanguages() gives them) that has one, trying "de_DE" before "de"; empty if none has.
    static QString tablePathForLanguages(const QStringList& uiLanguages, const QString& directory);

    // Seams for tests, main thread only. setTableLocations replaces the built-in tables with these
    // compiled files (an empty user path: no table for the user's language); resetTableLocations
    // returns to the tables built into the application. Both forget the loaded tables.
    static void setTableLocations(const QString& userTablePath, const QString& developmentTablePath);
    static void resetTableLocations();
    // The development language names the built-in fallback table and appears in the log line.
    static void setDevelopmentLanguage(const QString& language);
    static QString developmentLanguage();
    // How long the development-language table stays cached after it was loaded (5000 ms).
    static void setNativeBundleLifetime(int milliseconds);
    // Called with every line written to the system log, after it was written.
    static void setLogObserver(std::function<void(const QString&)> observer);
    // Number of times the development-language table was loaded, and whether it is cached now.
    static int nativeBundleLoadCount();
    static bool isNativeBundleCached();
};

// The text for a key written in the source, in the default table: the short form every window uses.
inline QString L(const char* key) {
    return Localizer::localizedStringForKey(QString::fromLatin1(key));
}

} // namespace stashwell
