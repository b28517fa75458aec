#pragma once
// Every window controller loads its window's contents the first time it is shown and then brings
// it to the front; this is that one step.

template <typename Controller>
void showWindowLoadingOnce(Controller* controller, bool& loaded) {
    if (!loaded) {
        loaded = true;
        controller->windowDidLoad();
    }
    controller->show();
    controller->raise();
    controller->activateWindow();
}
