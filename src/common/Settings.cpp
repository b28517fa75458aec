#include "common/Settings.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>
#include <QTimeZone>
#include <cstdio>

namespace stashwell {

namespace {
const QString kFirstLaunch = QStringLiteral("FirstLaunch");
const QString kDontAskMeAgainRemoveBackup = QStringLiteral("DontAskMeAgainRemoveBackup");
const QString kHomeDirBookmarkData = QStringLiteral("HomeDirBookmarkData");
const QString kBackups = QStringLiteral("Backups");
const QString kBackupDate = QStringLiteral("BackupDate");
const QString kBackupFolder = QStringLiteral("BackupFolder");
const QString kBackupSize = QStringLiteral("BackupSize");
const QString kBackupVolume = QStringLiteral("BackupVolume");
const QString kBackupVolumeName = QStringLiteral("BackupVolumeName");
const QString kBackupLocation = QStringLiteral("BackupLocation");
const QString kBackupLocationVolume = QStringLiteral("BackupLocationVolume");
const QString kBackupLocationVolumeName = QStringLiteral("BackupLocationVolumeName");
const QString kPinned = QStringLiteral("Pinned");
const QString kLastScheduledBackupDate = QStringLiteral("LastScheduledBackupDate");
const QString kLastScheduledBackupOutcome = QStringLiteral("LastScheduledBackupOutcome");

// Whether folder names one place plainly: absolute, without a NUL (the system would cut the name
// there) and without ".", ".." or empty components (a trailing or doubled "/" makes one), so that
// what the catalogue names is exactly what any later step acts on.
bool isPlainAbsolutePath(const QString& folder) {
    if (!folder.startsWith(QLatin1Char('/')) || folder.contains(QChar(0)))
        return false;
    const QStringList components = folder.mid(1).split(QLatin1Char('/'));
    for (const QString& component : components)
        if (component.isEmpty() || component == QLatin1String(".") || component == QLatin1String(".."))
            return false;
    return true;
}

// Whether the file at fileName holds what the store would misread or silently drop: anything but a
// regular file, a file QSettings could not read, content that yields no key, or a list of backups
// without its count or with a count below its entries: QSettings writes the count after the
// entries, so a file cut inside the list or inside the count would drop entries unseen. A last
// line without its line break (an edit by hand) is read as it stands: only a file that cannot be
// parsed whole is damaged.
bool isDamaged(const QString& fileName, QSettings& settings) {
    const QFileInfo info(fileName);
    if (!info.exists() && !info.isSymLink())
        return false;
    if (!info.isFile())
        return true;
    if (info.size() == 0)
        return false;
    if (settings.status() != QSettings::NoError || settings.allKeys().isEmpty())
        return true;
    settings.beginGroup(kBackups);
    const QStringList entries = settings.childGroups();
    bool counted = false;
    const int count = settings.value(QStringLiteral("size")).toInt(&counted);
    settings.endGroup();
    if (entries.isEmpty())
        return false;
    if (!counted)
        return true;
    // A count cut short ("size=1" of "size=12") would drop the entries it no longer reaches.
    for (const QString& entry : entries) {
        bool numbered = false;
        if (entry.toInt(&numbered) > count && numbered)
            return true;
    }
    return false;
}
} // namespace

QString Settings::standardFileName() {
    QSettings probe(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Stashwell"),
                    QStringLiteral("Stashwell"));
    return probe.fileName();
}

Settings::Settings() {
    open(standardFileName());
}

Settings::Settings(const QString& fileName) {
    open(fileName);
}

namespace {
// How long a lock's maker may take to write its number into the lock it has just made.
constexpr qint64 kLockWritingMs = 1000;

// The lock a write of the settings takes ("NAME.lock") that a process killed at the wrong moment
// left: empty, or naming a process that is gone. Every write would otherwise wait for it to grow
// old, half a minute with the main thread stopped. A lock of a live process stays; one without a
// number is given the moment its maker needs to write it (a start right after a kill waits that
// long, not half a minute).
void removeLeftoverLock(const QString& fileName) {
    const QString lockName = fileName + QStringLiteral(".lock");
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        QFile lock(lockName);
        const QFileInfo info(lockName);
        if (!info.isFile() || !lock.open(QIODevice::ReadOnly))
            return;
        bool isNumber = false;
        const qint64 pid = lock.readLine(32).trimmed().toLongLong(&isNumber);
        lock.close();
        if (isNumber && pid > 0) {
            if (QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid)))
                return;
            break;
        }
        if (info.lastModified().msecsTo(QDateTime::currentDateTime()) >= kLockWritingMs ||
            waited.elapsed() >= kLockWritingMs)
            break;
        QThread::msleep(20);
    }
    QFile::remove(lockName);
}
} // namespace

void Settings::open(const QString& fileName) {
    m_registeredDefaults = {{kFirstLaunch, true}, {kDontAskMeAgainRemoveBackup, false}};
    removeLeftoverLock(fileName);
    m_settings = std::make_unique<QSettings>(fileName, QSettings::IniFormat);
    // A damaged file would be overwritten by the next write and what it still holds lost with it, so
    // it is kept aside first. Renamed, not copied: that needs neither free space nor the right to
    // read it, and keeps its bytes as they are.
    if (!isDamaged(fileName, *m_settings))
        return;
    m_settings.reset();
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    m_corruptCopyPath = fileName + QStringLiteral(".corrupt-") + stamp;
    if (::rename(QFile::encodeName(fileName).constData(), QFile::encodeName(m_corruptCopyPath).constData()) !=
        0) {
        // It cannot be moved (its folder is not writable): it stays where it is, unread and untouched.
        m_corruptCopyPath = fileName;
        m_damagedInPlace = true;
    }
    m_settings = std::make_unique<QSettings>(fileName, QSettings::IniFormat);
}

QByteArray Settings::windowFrame(const QString& autosaveName) const {
    if (m_damagedInPlace)
        return {};
    return m_settings->value(QStringLiteral("WindowFrames/") + autosaveName).toByteArray();
}

void Settings::setWindowFrame(const QString& autosaveName, const QByteArray& frame) {
    if (m_damagedInPlace)
        return;
    m_settings->setValue(QStringLiteral("WindowFrames/") + autosaveName, frame);
}

QVariant Settings::preference(const QString& key) const {
    return m_damagedInPlace ? QVariant() : m_settings->value(key);
}

void Settings::setPreference(const QString& key, const QVariant& value) {
    setValue(key, value);
}

QString Settings::fileName() const {
    return m_settings->fileName();
}

bool Settings::boolValue(const QString& key) const {
    if (m_damagedInPlace)
        return m_registeredDefaults.value(key).toBool();
    return m_settings->value(key, m_registeredDefaults.value(key)).toBool();
}

void Settings::setValue(const QString& key, const QVariant& value) {
    if (!m_damagedInPlace)
        m_settings->setValue(key, value);
}

bool Settings::isFirstLaunch() const {
    return boolValue(kFirstLaunch);
}
void Settings::setFirstLaunch(bool value) {
    setValue(kFirstLaunch, value);
}
bool Settings::dontAskAgainRemoveBackup() const {
    return boolValue(kDontAskMeAgainRemoveBackup);
}
void Settings::setDontAskAgainRemoveBackup(bool value) {
    setValue(kDontAskMeAgainRemoveBackup, value);
}

std::optional<QByteArray> Settings::homeDirBookmarkData() const {
    if (m_damagedInPlace)
        return std::nullopt;
    const QVariant v = m_settings->value(kHomeDirBookmarkData);
    if (!v.isValid())
        return std::nullopt;
    return v.toByteArray();
}

void Settings::setHomeDirBookmarkData(const QByteArray& data) {
    setValue(kHomeDirBookmarkData, data);
}

std::optional<QDateTime> Settings::lastScheduledBackupDate() const {
    const QDateTime date = dateFromStored(m_settings->value(kLastScheduledBackupDate).toString());
    return date.isValid() ? std::optional<QDateTime>(date) : std::nullopt;
}

int Settings::lastScheduledBackupOutcome() const {
    return m_settings->value(kLastScheduledBackupOutcome, 0).toInt();
}

void Settings::setLastScheduledBackup(const QDateTime& date, int outcome) {
    setValue(kLastScheduledBackupDate, dateToStored(date));
    setValue(kLastScheduledBackupOutcome, outcome);
    m_settings->sync();
}

std::optional<Settings::BackupLocation> Settings::backupLocation() const {
    if (m_damagedInPlace)
        return std::nullopt;
    const QString folder = m_settings->value(kBackupLocation).toString();
    // Only a plain absolute path: a relative one would mean another place for every working folder.
    if (folder.isEmpty() || !isPlainAbsolutePath(folder))
        return std::nullopt;
    return BackupLocation{QFile::encodeName(folder).toStdString(),
                          m_settings->value(kBackupLocationVolume).toString(),
                          m_settings->value(kBackupLocationVolumeName).toString()};
}

void Settings::setBackupLocation(const std::optional<BackupLocation>& location) {
    if (m_damagedInPlace)
        return;
    if (!location) {
        for (const QString& key : {kBackupLocation, kBackupLocationVolume, kBackupLocationVolumeName})
            m_settings->remove(key);
    } else {
        m_settings->setValue(kBackupLocation,
                             QFile::decodeName(QByteArray::fromStdString(location->folder.native())));
        m_settings->setValue(kBackupLocationVolume, location->volumeId);
        m_settings->setValue(kBackupLocationVolumeName, location->volumeName);
    }
    m_settings->sync();
}

QString Settings::dateToStored(const QDateTime& date) {
    return date.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz'Z'"));
}

QDateTime Settings::dateFromStored(const QString& text) {
    QDateTime date = QDateTime::fromString(text, Qt::ISODateWithMs);
    return date.isValid() ? date.toUTC() : QDateTime();
}

std::optional<QList<BackupEntryRef>> Settings::backups() const {
    if (m_damagedInPlace || !m_settings->contains(kBackups + QStringLiteral("/size")))
        return std::nullopt;
    QList<BackupEntryRef> list;
    const int count = m_settings->beginReadArray(kBackups);
    for (int i = 0; i < count; ++i) {
        m_settings->setArrayIndex(i);
        const QDateTime date = dateFromStored(m_settings->value(kBackupDate).toString());
        const QString folder = m_settings->value(kBackupFolder).toString();
        // Written as a signed number, read back as unsigned: a negative text wraps like the cast would.
        const QString sizeText = m_settings->value(kBackupSize).toString();
        bool sizeOk = false;
        qulonglong size = sizeText.toULongLong(&sizeOk);
        if (!sizeOk)
            size = static_cast<qulonglong>(sizeText.toLongLong(&sizeOk));
        if (!date.isValid() || !isPlainAbsolutePath(folder) || !sizeOk)
            continue;
        list.append(std::make_shared<const BackupEntry>(BackupEntry{
            date, QFile::encodeName(folder).toStdString(), static_cast<std::uint64_t>(size),
            m_settings->value(kBackupVolume).toString(), m_settings->value(kBackupVolumeName).toString(),
            m_settings->value(kPinned, false).toBool()}));
    }
    m_settings->endArray();
    return list;
}

std::optional<QList<BackupEntryRef>> Settings::storedBackups() {
    if (m_damagedInPlace)
        return std::nullopt;
    // QSettings reads the file again when it changed since it was last read.
    m_settings->sync();
    return backups();
}

bool Settings::setBackups(const QList<BackupEntryRef>& backups) {
    if (m_damagedInPlace)
        return false;
    if (m_settings->status() != QSettings::NoError) {
        // QSettings keeps the first error it met for as long as it lives, so after one failed write
        // it could never report a good one. A new store over the same file, made before the old one
        // goes, shares the values still waiting to be written and answers for this write alone.
        auto renewed = std::make_unique<QSettings>(m_settings->fileName(), QSettings::IniFormat);
        m_settings = std::move(renewed);
    }
    m_settings->remove(kBackups);
    m_settings->beginWriteArray(kBackups, static_cast<int>(backups.size()));
    for (int i = 0; i < backups.size(); ++i) {
        m_settings->setArrayIndex(i);
        const BackupEntry& entry = *backups.at(i);
        m_settings->setValue(kBackupDate, dateToStored(entry.backupDate));
        m_settings->setValue(kBackupFolder, QFile::decodeName(QByteArray::fromStdString(entry.backupFolder)));
        m_settings->setValue(kBackupSize, QString::number(static_cast<qint64>(entry.backupSize)));
        if (!entry.volumeId.isEmpty()) {
            m_settings->setValue(kBackupVolume, entry.volumeId);
            m_settings->setValue(kBackupVolumeName, entry.volumeName);
        }
        if (entry.pinned) // an entry without the key is not pinned
            m_settings->setValue(kPinned, true);
    }
    m_settings->endArray();
    m_settings->sync();
    return m_settings->status() == QSettings::NoError;
}

} // namespace stashwell
