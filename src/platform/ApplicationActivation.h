#pragma once
// Bringing a running application to the front: by D-Bus activation when its desktop entry says
// DBusActivatable=true, else on X11 by _NET_ACTIVE_WINDOW for a top-level window of one of its
// processes, else not at all.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace stashwell {

class DesktopEntry;
class XcbLibrary;

class ApplicationActivation {
public:
    ApplicationActivation();
    ~ApplicationActivation();
    ApplicationActivation(const ApplicationActivation&) = delete;
    ApplicationActivation& operator=(const ApplicationActivation&) = delete;

    // Asks the application id to activate itself over the session bus; false when its entry does
    // not offer that or the message could not be sent.
    bool activateOverDBus(const std::string& id, const DesktopEntry& entry);
    // Raises the topmost window whose _NET_WM_PID is one of pids; nothing outside X11.
    void activateOnX11(const std::vector<std::int32_t>& pids);

private:
    std::unique_ptr<XcbLibrary> m_xcb;
    bool m_xcbTried = false;
};

} // namespace stashwell
