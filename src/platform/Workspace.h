#pragma once
// The desktop's services the windows use: reveal an item in the file manager and open a web address.
// A seam: tests record what was asked instead of starting a file manager.

#include <QUrl>
#include <filesystem>

namespace stashwell {

class Workspace {
public:
    virtual ~Workspace() = default;
    // Shows the item selected in a file-manager window; asynchronous, never blocks the caller.
    virtual void selectFile(const std::filesystem::path& path) = 0;
    virtual bool openURL(const QUrl& url) = 0;
};

class DesktopWorkspace : public Workspace {
public:
    void selectFile(const std::filesystem::path& path) override;
    bool openURL(const QUrl& url) override;
};

} // namespace stashwell
