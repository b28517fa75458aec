#include "app/Formatting.h"

#include "app/Localizer.h"

#include <QFile>
#include <QLocale>

QString shortDateTimeText(const QDateTime& date) {
    return QLocale().toString(date.toLocalTime(), QLocale::ShortFormat);
}

QString fullDateTimeText(const QDateTime& date) {
    return QLocale().toString(date.toLocalTime(), QLocale::LongFormat);
}

QString fileStyleByteCount(std::uint64_t bytes) {
    // The locale's own word for bytes does not change with the count ("1 bytes").
    if (bytes < 1000)
        return Localizer::localizedStringForCount(QStringLiteral("formatStringByteCount"),
                                                  static_cast<qint64>(bytes));
    // formattedDataSize takes a signed count; byte counts beyond that range do not occur on real volumes.
    return QLocale().formattedDataSize(static_cast<qint64>(bytes), 1, QLocale::DataSizeSIFormat);
}

QString displayPath(const std::filesystem::path& path) {
    return QFile::decodeName(QByteArray::fromStdString(path.string()));
}

QString backupDetailText(const BackupEntry& entry) {
    return Localizer::localizedStringForKey(QStringLiteral("tooltipBackupRow"))
        .arg(fullDateTimeText(entry.backupDate), displayPath(entry.backupFolder));
}
