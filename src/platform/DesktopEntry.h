#pragma once
// An application's desktop entry: found as applications/ID.desktop on the XDG data path, read
// once, its values unescaped and localised the way desktop entries match locales.

#include <QString>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace stashwell {

class DesktopEntry {
public:
    DesktopEntry() = default;
    // The desktop file of the application id in the first of dataDirs that holds it as a regular
    // file; empty when there is none or id is not a plain file name.
    static std::filesystem::path find(const std::string& id,
                                      const std::vector<std::filesystem::path>& dataDirs);
    // The [Desktop Entry] group of file; an entry without values when it cannot be read.
    static DesktopEntry load(const std::filesystem::path& file);

    // The value of key as written, or empty.
    std::string value(const std::string& key) const;
    // The value of key for language (lang_COUNTRY@MODIFIER, lang_COUNTRY, lang@MODIFIER, lang, then
    // the unlocalised key), with its escapes undone.
    std::string localizedValue(const std::string& key, const QString& language) const;

private:
    std::map<std::string, std::string> m_values;
};

// At least two dot-separated labels of name characters, the first a top-level domain: the shape
// of an application identifier such as org.gnome.Terminal.
bool looksReverseDns(std::string_view id);

} // namespace stashwell
