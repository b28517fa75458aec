#pragma once
// The commands that menu items, buttons and the tray send, carried by each QAction so that one
// enabling rule and one dispatch serve every place a command appears.

class QAction;

namespace stashwell {

// The command a menu item or button sends; menu enabling decides by it.
enum class Command {
    None,
    BackUpNow,
    RestoreFromBackup,
    ShowInFinder,
    DeleteBackup,
    KeepBackup,
    ShowBackupInfo,
    CreateBackup,
    RestoreBackup,
    OpenHomePage,
    ShowAbout,
};
Command commandOf(const QAction* action);
void setCommand(QAction* action, Command command);

} // namespace stashwell
