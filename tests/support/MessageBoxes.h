#pragma once
// Answering a real message box, as a user at the keyboard would.

#include <QObject>
#include <QString>
#include <QTimer>

namespace stashwell {

// Answers the next real message box (a modal QMessageBox) with the Return key.
class ReturnOnMessageBox : public QObject {
public:
    ReturnOnMessageBox();
    QString seenText; // the text of the box it answered

private:
    QTimer m_poll;
};

} // namespace stashwell
