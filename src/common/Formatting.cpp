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

namespace {
// The length of the valid UTF-8 sequence at text[at] (1 to 4), or 0 when there is none: overlong
// forms, surrogates and code points beyond U+10FFFF are not valid.
std::size_t utf8SequenceAt(const std::string& text, std::size_t at) {
    const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80)
        return 1;
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xbf; // the range of the second byte
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        low = lead == 0xe0 ? 0xa0 : 0x80;
        high = lead == 0xed ? 0x9f : 0xbf;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        low = lead == 0xf0 ? 0x90 : 0x80;
        high = lead == 0xf4 ? 0x8f : 0xbf;
    } else {
        return 0;
    }
    if (at + length > text.size() || byte(at + 1) < low || byte(at + 1) > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (byte(at + i) < 0x80 || byte(at + i) > 0xbf)
            return 0;
    return length;
}
} // namespace

QString escapedPath(const std::string& bytes) {
    QString text;
    text.reserve(static_cast<qsizetype>(bytes.size()));
    for (std::size_t at = 0; at < bytes.size();) {
        const unsigned char byte = static_cast<unsigned char>(bytes[at]);
        const std::size_t length = utf8SequenceAt(bytes, at);
        if (length == 0 || byte < 0x20 || byte == 0x7f) {
            text += QStringLiteral("\\x%1").arg(byte, 2, 16, QLatin1Char('0'));
            ++at;
        } else if (byte == '\\') {
            text += QStringLiteral("\\\\");
            ++at;
        } else {
            text += QString::fromUtf8(bytes.data() + at, static_cast<qsizetype>(length));
            at += length;
        }
    }
    return text;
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

QString comparedSizeText(const ComparedItem& item) {
    if (item.change == ComparedItem::Change::Changed)
        return fileStyleByteCount(item.previousBytes) + QStringLiteral(" -> ") +
               fileStyleByteCount(item.bytes);
    if (item.folder)
        return Localizer::localizedStringForCount(QStringLiteral("formatStringFolderContents"), item.files)
            .arg(fileStyleByteCount(item.bytes));
    return fileStyleByteCount(item.bytes);
}

QString backupDetailText(const BackupEntry& entry) {
    return Localizer::localizedStringForKey(QStringLiteral("tooltipBackupRow"))
        .arg(fullDateTimeText(entry.backupDate), displayPath(entry.backupFolder));
}

} // namespace stashwell
