#include "common/Formatting.h"

#include "common/Localizer.h"

#include <QFile>

namespace stashwell {

namespace {
// The locale's long time format without its time zone ("t"): its short time with the seconds, in
// the locale's own order and signs ("h:mm:ss AP", "HH:mm:ss", "AP h시 m분 s초").
QString timeFormatWithSeconds(const QLocale& locale) {
    const QString format = locale.timeFormat(QLocale::LongFormat);
    QString kept;
    bool quoted = false;
    for (const QChar c : format) {
        if (c == QLatin1Char('\''))
            quoted = !quoted;
        if (quoted || c != QLatin1Char('t'))
            kept += c;
    }
    // Some locales write the zone in brackets: "H:mm:ss (t)".
    kept.remove(QStringLiteral("()"));
    return kept.simplified();
}
} // namespace

QString shortDateTimeText(const QDateTime& date, const QLocale& locale) {
    return locale.toString(date.toLocalTime(), locale.dateFormat(QLocale::ShortFormat) + QLatin1Char(' ') +
                                                   timeFormatWithSeconds(locale));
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

QString containerDisplayName(const std::string& folderName) {
    if (folderName == "com~apple~CloudDocs")
        return L("containerNameiCloudDrive");
    const auto tilde = folderName.rfind('~');
    return QFile::decodeName(
        QByteArray::fromStdString(tilde == std::string::npos ? folderName : folderName.substr(tilde + 1)));
}

QString containerDisplayPath(const std::filesystem::path& path, const std::filesystem::path& root) {
    std::filesystem::path relative = path;
    if (path.is_absolute()) {
        if (root.empty())
            return displayPath(path);
        relative = path.lexically_relative(root);
        if (relative.empty() || *relative.begin() == "..")
            return displayPath(path);
    }
    auto part = relative.begin();
    if (part == relative.end() || *part == ".")
        return displayPath(path);
    QString text = containerDisplayName(part->string());
    for (++part; part != relative.end(); ++part)
        text += QLatin1Char('/') + displayPath(*part);
    return text;
}

QString backupDetailText(const BackupEntry& entry) {
    return Localizer::localizedStringForKey(QStringLiteral("tooltipBackupRow"))
        .arg(fullDateTimeText(entry.backupDate), displayPath(entry.backupFolder));
}

} // namespace stashwell
