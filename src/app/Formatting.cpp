#include "app/Formatting.h"

#include <QFile>
#include <QLocale>

QString shortDateTimeText(const QDateTime& date) { return QLocale().toString(date.toLocalTime(), QLocale::ShortFormat); }

QString fileStyleByteCount(std::uint64_t bytes) {
    // formattedDataSize takes a signed count; byte counts beyond that range do not occur on real volumes.
    return QLocale().formattedDataSize(static_cast<qint64>(bytes), 1, QLocale::DataSizeSIFormat);
}

QString displayPath(const std::filesystem::path& path) { return QFile::decodeName(QByteArray::fromStdString(path.string())); }
