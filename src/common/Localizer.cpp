#include "common/Localizer.h"

#include "common/Logging.h"

#include <QAction>
#include <QCoreApplication>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QTranslator>

#include <algorithm>
#include <limits>
#include <memory>
#include <utility>

namespace stashwell {

namespace {

// A table entry with exactly this text counts as missing, as a key absent from the table does.
const QString kNotFoundMarker = QStringLiteral("__NOT_FOUND__");
const QString kDefaultTable = QStringLiteral("Default");
// Where CMake puts the compiled tables (qt_add_resources with PREFIX "/i18n").
const QString kBuiltInTableDirectory = QStringLiteral(":/i18n");
const QString kTableBaseName = QStringLiteral("stashwell_");
constexpr int kDefaultNativeBundleLifetimeMs = 5000;

// The class-level state. Only the main thread reaches it.
struct LocalizerState {
    bool userTableChosen = false;
    std::unique_ptr<QTranslator> userTable;
    QString userLanguage;
    // Qt's own texts in the user table's language, installed on the application while it is chosen.
    std::unique_ptr<QTranslator> qtTable;
    std::unique_ptr<QTranslator> nativeBundle;
    QPointer<QTimer> dropTimer;

    bool customLocations = false;
    QString customUserTablePath;
    QString customDevelopmentTablePath;
    QString developmentLanguage = QStringLiteral("en");
    int nativeBundleLifetimeMs = kDefaultNativeBundleLifetimeMs;

    int nativeBundleLoads = 0;
    std::function<void(const QString&)> logObserver;
};

LocalizerState& state() {
    static LocalizerState s;
    return s;
}

void assertMainThread() {
    Q_ASSERT(!QCoreApplication::instance() ||
             QThread::currentThread() == QCoreApplication::instance()->thread());
}

bool isFound(const QString& text) {
    return !text.isNull() && text != kNotFoundMarker;
}

QByteArray contextFor(const QString& table) {
    return (table.isEmpty() ? kDefaultTable : table).toUtf8();
}

std::unique_ptr<QTranslator> loadTable(const QString& path) {
    const QFileInfo info(path);
    if (path.isEmpty() || !info.isFile()) {
        return nullptr;
    }
    auto table = std::make_unique<QTranslator>();
    // The file is known to exist; the empty suffix makes QTranslator try exactly this name first
    // instead of guessing at variants of it.
    if (!table->load(info.fileName(), info.absolutePath(), QString(), QStringLiteral(""))) {
        return nullptr;
    }
    return table;
}

// The language a table file is for: "de" for ".../stashwell_de.qm".
QString languageOfTable(const QString& path) {
    const QString name = QFileInfo(path).completeBaseName();
    return name.startsWith(kTableBaseName) ? name.mid(kTableBaseName.size()) : QString();
}

void removeQtTable() {
    LocalizerState& s = state();
    if (s.qtTable && QCoreApplication::instance())
        QCoreApplication::removeTranslator(s.qtTable.get());
    s.qtTable.reset();
}

void installQtTable(const QString& language) {
    removeQtTable();
    if (language.isEmpty() || !QCoreApplication::instance())
        return;
    auto table = std::make_unique<QTranslator>();
    if (!table->load(QLocale(language), QStringLiteral("qtbase"), QStringLiteral("_"),
                     QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        return; // Qt's texts stay in English
    QCoreApplication::installTranslator(table.get());
    state().qtTable = std::move(table);
}

const QTranslator* userTable() {
    LocalizerState& s = state();
    if (!s.userTableChosen) {
        s.userTableChosen = true;
        const QString path =
            s.customLocations
                ? s.customUserTablePath
                : Localizer::tablePathForLanguages(QLocale::system().uiLanguages(), kBuiltInTableDirectory);
        s.userTable = loadTable(path);
        s.userLanguage = s.userTable ? languageOfTable(path) : QString();
        installQtTable(s.userLanguage);
    }
    return s.userTable.get();
}

QString developmentTablePath() {
    const LocalizerState& s = state();
    if (s.customLocations) {
        return s.customDevelopmentTablePath;
    }
    return kBuiltInTableDirectory + QLatin1Char('/') + kTableBaseName + s.developmentLanguage +
           QStringLiteral(".qm");
}

void writeLog(const QString& line) {
    qCWarning(lcApp, "%s", line.toUtf8().constData());
    if (state().logObserver) {
        state().logObserver(line);
    }
}

// One timer for the drop, so that a new load replaces the pending drop instead of adding one.
void scheduleNativeBundleDrop() {
    LocalizerState& s = state();
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        return; // no event loop will ever run the drop; the table simply stays cached
    }
    if (!s.dropTimer) {
        s.dropTimer = new QTimer(app);
        s.dropTimer->setSingleShot(true);
        QObject::connect(s.dropTimer, &QTimer::timeout, s.dropTimer, [] { Localizer::cleanNativBundle(); });
    }
    s.dropTimer->start(s.nativeBundleLifetimeMs);
}

void forgetLoadedTables() {
    LocalizerState& s = state();
    s.userTableChosen = false;
    s.userTable.reset();
    s.userLanguage.clear();
    removeQtTable();
    s.nativeBundle.reset();
    if (s.dropTimer) {
        s.dropTimer->stop();
    }
}

void localizeActions(QWidget* menu, const QString& name, const QString& table) {
    if (!menu) {
        return;
    }
    // The item count is read again after each item, in case translating one changes the menu.
    for (qsizetype index = 0; index < menu->actions().size(); ++index) {
        Localizer::_localizeMenuItem(menu->actions().at(index), name, table);
    }
}

} // namespace

QString Localizer::localizedStringForKey(const QString& key) {
    return localizedStringForKey(key, QString());
}

QString Localizer::localizedStringForKey(const QString& key, const QString& table) {
    assertMainThread();
    if (const QTranslator* user = userTable()) {
        const QString text = user->translate(contextFor(table).constData(), key.toUtf8().constData());
        if (isFound(text)) {
            return text;
        }
    }
    return nonlocalizedStringForKey(key, table);
}

QString Localizer::localizedStringForCount(const QString& key, qint64 count) {
    assertMainThread();
    // The translator chooses the form by an int; counts beyond it take the form of the largest int.
    const int n = static_cast<int>(std::clamp<qint64>(count, 0, std::numeric_limits<int>::max()));
    const QByteArray context = contextFor(QString());
    const QByteArray source = key.toUtf8();
    const auto formFrom = [&](const QTranslator* table) {
        return table ? table->translate(context.constData(), source.constData(), nullptr, n) : QString();
    };
    // The development-language table is reached only when the user's table lacks the key.
    QString text = formFrom(userTable());
    if (!isFound(text)) {
        text = formFrom(developmentTranslator());
    }
    if (!isFound(text)) {
        return key;
    }
    return text.replace(QStringLiteral("%n"), QLocale().toString(count));
}

QString Localizer::chooseUserLanguage() {
    assertMainThread();
    userTable();
    LocalizerState& s = state();
    // Lookups made before the application existed (for the command line) could neither install
    // Qt's table nor start the drop of the cache; both happen once it exists.
    if (QCoreApplication::instance()) {
        if (!s.qtTable && !s.userLanguage.isEmpty())
            installQtTable(s.userLanguage);
        if (s.nativeBundle && !s.dropTimer)
            scheduleNativeBundleDrop();
    }
    return s.userLanguage;
}

QString Localizer::nonLocalizedStringForKey(const QString& key) {
    return nonlocalizedStringForKey(key, QString());
}

QString Localizer::nonlocalizedStringForKey(const QString& key, const QString& table) {
    const QTranslator* native = developmentTranslator();
    if (!native) {
        return key;
    }
    const QString text = native->translate(contextFor(table).constData(), key.toUtf8().constData());
    return isFound(text) ? text : key;
}

const QTranslator* Localizer::developmentTranslator() {
    assertMainThread();
    LocalizerState& s = state();
    if (s.nativeBundle) {
        return s.nativeBundle.get();
    }
    s.nativeBundle = loadTable(developmentTablePath());
    if (s.nativeBundle) {
        ++s.nativeBundleLoads;
        scheduleNativeBundleDrop();
    } else {
        writeLog(QStringLiteral("Can't locate native localization(%1)").arg(s.developmentLanguage));
    }
    return s.nativeBundle.get();
}

void Localizer::cleanNativBundle() {
    state().nativeBundle.reset();
}

QString Localizer::okButtonTitle() {
    return localizedStringForKey(QStringLiteral("button_ok"));
}

QString Localizer::cancelButtonTitle() {
    return localizedStringForKey(QStringLiteral("button_cancel"));
}

QString Localizer::yesButtonTitle() {
    return localizedStringForKey(QStringLiteral("button_yes"));
}

QString Localizer::noButtonTitle() {
    return localizedStringForKey(QStringLiteral("button_no"));
}

QString Localizer::openButtonTitle() {
    return localizedStringForKey(QStringLiteral("button_open"));
}

QString Localizer::dontShowAgainButtonTitle() {
    return localizedStringForKey(QStringLiteral("button_dont_show"));
}

QString Localizer::dontAskAgainButtonTitle() {
    return localizedStringForKey(QStringLiteral("button_dont_ask"));
}

void Localizer::localizeMenu(QMenuBar* menu, const QString& name, const QString& table) {
    localizeActions(menu, name, table);
}

void Localizer::localizeMenu(QMenu* menu, const QString& name, const QString& table) {
    localizeActions(menu, name, table);
}

void Localizer::_localizeMenuItem(QAction* item, const QString& name, const QString& table) {
    if (!item) {
        return;
    }
    QMenu* submenu = item->menu<QMenu*>();
    QString title = submenu ? submenu->title() : item->text();
    // Separators and untitled items have no key; what hangs below them stays as it is.
    if (title.isEmpty()) {
        return;
    }
    // The application menu is titled "Apple" in the layout and keyed by the application's name.
    if (title == QLatin1String("Apple")) {
        title = QStringLiteral(STASHWELL_BUNDLE_NAME);
    }
    const QString key = name + QLatin1Char('_') + title;
    const QString text = localizedStringForKey(key, table);
    const bool translated = text != key;
    if (translated) {
        item->setText(text);
    }
    if (submenu) {
        if (translated) {
            submenu->setTitle(text);
        }
        localizeMenu(submenu, key, table);
    }
}

QString Localizer::tablePathForLanguages(const QStringList& uiLanguages, const QString& directory) {
    for (const QString& language : uiLanguages) {
        QString tag = language;
        tag.replace(QLatin1Char('-'), QLatin1Char('_'));
        // From the most specific form down to the bare language: de_Latn_DE, de_Latn, de.
        while (!tag.isEmpty()) {
            const QString path = directory + QLatin1Char('/') + kTableBaseName + tag + QStringLiteral(".qm");
            if (QFileInfo(path).isFile()) {
                return path;
            }
            const qsizetype cut = tag.lastIndexOf(QLatin1Char('_'));
            if (cut <= 0) {
                break;
            }
            tag.truncate(cut);
        }
    }
    return QString();
}

void Localizer::setTableLocations(const QString& userTablePath, const QString& developmentTablePath) {
    LocalizerState& s = state();
    s.customLocations = true;
    s.customUserTablePath = userTablePath;
    s.customDevelopmentTablePath = developmentTablePath;
    forgetLoadedTables();
}

void Localizer::resetTableLocations() {
    LocalizerState& s = state();
    s.customLocations = false;
    s.customUserTablePath.clear();
    s.customDevelopmentTablePath.clear();
    forgetLoadedTables();
}

void Localizer::setDevelopmentLanguage(const QString& language) {
    state().developmentLanguage = language;
    forgetLoadedTables();
}

QString Localizer::developmentLanguage() {
    return state().developmentLanguage;
}

void Localizer::setNativeBundleLifetime(int milliseconds) {
    state().nativeBundleLifetimeMs = milliseconds;
}

void Localizer::setLogObserver(std::function<void(const QString&)> observer) {
    state().logObserver = std::move(observer);
}

int Localizer::nativeBundleLoadCount() {
    return state().nativeBundleLoads;
}

bool Localizer::isNativeBundleCached() {
    return state().nativeBundle != nullptr;
}

} // namespace stashwell
