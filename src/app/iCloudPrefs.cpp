/*
 * Keeps the application's flags, window frames, home folder bookmark and list of backups in one
 * INI file through QSettings. Both constructors go through open(), which sets a file it cannot
 * read aside before anything else uses the store. The single values are read and written key by
 * key, while the list of backups is rewritten as a whole and synced at once, so that its caller
 * learns whether it reached the disk.
 */
#include "app/iCloudPrefs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTimeZone>

namespace {
// These names are the keys in files already on disk: change one and the value stored under it
// reads as absent.
const QString kFirstLaunch = QStringLiteral("FirstLaunch");
const QString kDontAskMeAgainRemoveBackup = QStringLiteral("DontAskMeAgainRemoveBackup");
const QString kHomeDirBookmarkData = QStringLiteral("HomeDirBookmarkData");
const QString kBackups = QStringLiteral("Backups");
const QString kBackupDate = QStringLiteral("BackupDate");
const QString kBackupFolder = QStringLiteral("BackupFolder");
const QString kBackupSize = QStringLiteral("BackupSize");

// The probe serves only to learn the path QSettings would choose for the user; open() then reads
// that path as INI.
QString standardFileName() {
    QSettings probe(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Stashwell"),
                    QStringLiteral("Stashwell"));
    return probe.fileName();
}
} // namespace

iCloudPrefs::iCloudPrefs() { open(standardFileName()); }

iCloudPrefs::iCloudPrefs(const QString& fileName) { open(fileName); }

void iCloudPrefs::open(const QString& fileName) {
    // Defaults live in memory and are not written to the file, so a key that was never set stays
    // absent there.
    m_registeredDefaults = {{kFirstLaunch, true}, {kDontAskMeAgainRemoveBackup, false}};
    m_settings = std::make_unique<QSettings>(fileName, QSettings::IniFormat);
    // A file that exists but yields nothing readable would be overwritten by the next write and the
    // catalogue lost with it, so it is kept aside first.
    const QFileInfo info(fileName);
    // An empty file counts as new, but one with content and no keys, even a single newline, counts
    // as unreadable.
    const bool unreadable = m_settings->status() == QSettings::FormatError ||
                            (info.exists() && info.size() > 0 && m_settings->allKeys().isEmpty());
    if (unreadable) {
        const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
        m_corruptCopyPath = fileName + QStringLiteral(".corrupt-") + stamp;
        QFile::remove(m_corruptCopyPath);
        if (!QFile::copy(fileName, m_corruptCopyPath))
            m_corruptCopyPath.clear();
        m_settings.reset();
        QFile::remove(fileName);
        m_settings = std::make_unique<QSettings>(fileName, QSettings::IniFormat);
    }
}

QByteArray iCloudPrefs::windowFrame(const QString& autosaveName) const {
    return m_settings->value(QStringLiteral("WindowFrames/") + autosaveName).toByteArray();
}

void iCloudPrefs::setWindowFrame(const QString& autosaveName, const QByteArray& frame) {
    m_settings->setValue(QStringLiteral("WindowFrames/") + autosaveName, frame);
}

QString iCloudPrefs::fileName() const { return m_settings->fileName(); }

bool iCloudPrefs::boolValue(const QString& key) const {
    return m_settings->value(key, m_registeredDefaults.value(key)).toBool();
}

bool iCloudPrefs::isFirstLaunch() const { return boolValue(kFirstLaunch); }
void iCloudPrefs::setFirstLaunch(bool value) { m_settings->setValue(kFirstLaunch, value); }
bool iCloudPrefs::dontAskAgainRemoveBackup() const { return boolValue(kDontAskMeAgainRemoveBackup); }
void iCloudPrefs::setDontAskAgainRemoveBackup(bool value) { m_settings->setValue(kDontAskMeAgainRemoveBackup, value); }

std::optional<QByteArray> iCloudPrefs::homeDirBookmarkData() const {
    const QVariant v = m_settings->value(kHomeDirBookmarkData);
    if (!v.isValid())
        return std::nullopt;
    // A stored but empty array comes back as an empty value, distinct from nullopt for a key never
    // written.
    return v.toByteArray();
}

void iCloudPrefs::setHomeDirBookmarkData(const QByteArray& data) { m_settings->setValue(kHomeDirBookmarkData, data); }

QString iCloudPrefs::dateToStored(const QDateTime& date) {
    // The Z is literal text, so the date must be in UTC first: 14:30:05.250 at UTC+2 is stored as
    // 12:30:05.250Z. The milliseconds are kept because BackupCatalogue compares dates exactly to
    // recognise an entry.
    return date.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz'Z'"));
}

QDateTime iCloudPrefs::dateFromStored(const QString& text) {
    QDateTime date = QDateTime::fromString(text, Qt::ISODateWithMs);
    return date.isValid() ? date.toUTC() : QDateTime();
}

std::optional<QList<BackupEntryRef>> iCloudPrefs::backups() const {
    // The size key is written even for an empty list, which tells a list saved with no backups
    // from one never saved.
    if (!m_settings->contains(kBackups + QStringLiteral("/size")))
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
        // For example, "-1" fails as unsigned, parses as signed and becomes 18446744073709551615.
        if (!sizeOk)
            size = static_cast<qulonglong>(sizeText.toLongLong(&sizeOk));
        // A row with a bad date, a relative or missing folder or an unparsable size is skipped
        // alone; the rows after it are still read.
        if (!date.isValid() || folder.isEmpty() || !QDir::isAbsolutePath(folder) || !sizeOk)
            continue;
        list.append(std::make_shared<const BackupEntry>(
            BackupEntry{date, QFile::encodeName(folder).toStdString(), static_cast<std::uint64_t>(size)}));
    }
    m_settings->endArray();
    return list;
}

bool iCloudPrefs::setBackups(const QList<BackupEntryRef>& backups) {
    // Old rows go first, or saving two entries over three would leave the third one's keys in the
    // file.
    m_settings->remove(kBackups);
    m_settings->beginWriteArray(kBackups, static_cast<int>(backups.size()));
    for (int i = 0; i < backups.size(); ++i) {
        m_settings->setArrayIndex(i);
        const BackupEntry& entry = *backups.at(i);
        m_settings->setValue(kBackupDate, dateToStored(entry.backupDate));
        m_settings->setValue(kBackupFolder, QFile::decodeName(QByteArray::fromStdString(entry.backupFolder)));
        m_settings->setValue(kBackupSize, QString::number(static_cast<qint64>(entry.backupSize)));
    }
    m_settings->endArray();
    // setValue only changes the copy in memory; sync writes it out, so the status below covers
    // this write.
    m_settings->sync();
    return m_settings->status() == QSettings::NoError;
}
