/*
 * Compares a backup with another one or with the folder as it is now, and shows the differences as
 * containers with their items below. The first showWindow sets off the comparison on the
 * background queue; its result comes back to showComparison, which fills the tree and the summary
 * and then emits the signal. The job works on copies of the paths and shares just the closing flag
 * with the window. Showing the window again keeps the result and compares nothing anew.
 */
#include "inspector/BackupComparisonWindow.h"

#include "common/Formatting.h"
#include "common/Localizer.h"
#include "common/WindowLoading.h"
#include "common/WindowPlacement.h"
#include "engine/TreeComparison.h"
#include "ui_BackupComparisonWindow.h"

#include <QHeaderView>
#include <QShowEvent>
#include <QTreeWidget>

namespace stashwell {

namespace {
// Gives the key of a text, not the text: the caller passes it to L. Without a default label, a
// compiler can warn when a new kind of change has no case.
const char* changeKey(ComparedItem::Change change) {
    switch (change) {
    case ComparedItem::Change::Added:
        return "compareChangeAdded";
    case ComparedItem::Change::Removed:
        return "compareChangeRemoved";
    case ComparedItem::Change::Changed:
        break;
    }
    return "compareChangeChanged";
}
} // namespace

// The Qt parent is null, so the owner does not delete this window; it only serves to place it and
// must still exist when the window is shown. newer may be null.
BackupComparisonWindow::BackupComparisonWindow(BackupEntryRef older, BackupEntryRef newer,
                                               std::filesystem::path icloud, QWidget* owner)
    : QWidget(nullptr,
              Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowMinMaxButtonsHint),
      m_older(std::move(older)), m_newer(std::move(newer)), m_icloud(std::move(icloud)), m_owner(owner),
      m_ui(std::make_unique<Ui::BackupComparisonWindow>()) {}

BackupComparisonWindow::~BackupComparisonWindow() {
    // Raised before the members go: the queue, declared last, is destroyed first and would
    // otherwise wait for the whole comparison.
    m_closing = true; // a comparison under way stops; the queue waits for it
}

QLabel* BackupComparisonWindow::headingLabel() const {
    return m_ui->headingLabel;
}
QTreeWidget* BackupComparisonWindow::changesTree() const {
    return m_ui->changesTree;
}
QLabel* BackupComparisonWindow::summaryLabel() const {
    return m_ui->summaryLabel;
}

void BackupComparisonWindow::showWindow() {
    // Read before the flag is handed on, as it may be changed there. The comparison starts only
    // afterwards because it writes to the summary label at once.
    const bool first = !m_loaded;
    showWindowLoadingOnce(this, m_loaded);
    if (first)
        startComparing();
}

void BackupComparisonWindow::setUpWindow() {
    m_ui->setupUi(this);
    setWindowTitle(L("windowTitleCompare"));
    QTreeWidget* tree = m_ui->changesTree;
    tree->setHeaderLabels({L("compareColumnItem"), L("compareColumnChange"), L("tableColumnTitleSize")});
    tree->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    tree->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    tree->header()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    tree->header()->setStretchLastSection(false);
    tree->setAccessibleName(L("accessibleNameCompareTree"));
    m_ui->headingLabel->setText(
        L("compareHeading")
            .arg(shortDateTimeText(m_older->backupDate),
                 m_newer ? shortDateTimeText(m_newer->backupDate) : L("compareWithNow")));
    closeOnEscape(this);
}

void BackupComparisonWindow::showEvent(QShowEvent* event) {
    // Only a show from the program places the window; one from the window system leaves it where
    // the user had it.
    if (!event->spontaneous())
        placeSecondaryWindow(this, m_owner, WindowPlacement::Cascaded);
    QWidget::showEvent(event);
}

void BackupComparisonWindow::startComparing() {
    m_comparing = true;
    m_ui->summaryLabel->setText(L("compareInProgress"));
    const std::filesystem::path older = m_older->backupFolder;
    // An empty path tells the comparison that there is no newer backup, so that the older one is
    // held against the iCloud folder.
    const std::filesystem::path newer =
        m_newer ? std::filesystem::path(m_newer->backupFolder) : std::filesystem::path();
    const std::filesystem::path icloud = m_icloud;
    // The job reads the flag while it runs. The pointer stays good because the queue goes before
    // the flag does.
    const std::atomic<bool>* closing = &m_closing;
    m_queue.runThenCallback(
        [older, newer, icloud, closing] { return compareBackupWith(older, newer, icloud, closing); },
        [this](TreeComparison comparison) { showComparison(comparison); });
}

void BackupComparisonWindow::showComparison(const TreeComparison& comparison) {
    m_comparing = false;
    QTreeWidget* tree = m_ui->changesTree;
    tree->clear();
    std::int64_t added = 0, removed = 0, changed = 0;
    for (const ContainerChanges& changes : comparison.containers) {
        auto* container = new QTreeWidgetItem(tree);
        container->setText(0, containerDisplayName(changes.container));
        container->setToolTip(0, escapedPath(changes.container));
        container->setText(
            1, L("compareContainerCounts").arg(changes.added).arg(changes.removed).arg(changes.changed));
        added += changes.added;
        removed += changes.removed;
        changed += changes.changed;
        for (const ComparedItem& item : changes.items) {
            // For container "com~app", 7 characters, and path "com~app/Docs/a.txt", the text from
            // position 8 is "Docs/a.txt", without the separator. An item that is the container
            // itself leaves nothing below, and its row shows the container's name instead.
            auto* row = new QTreeWidgetItem(container);
            // Below its container, which the row above names.
            const std::string below = item.path.size() > changes.container.size()
                                          ? item.path.substr(changes.container.size() + 1)
                                          : std::string();
            row->setText(0, below.empty()
                                ? containerDisplayName(changes.container)
                                : escapedPath(below) + (item.folder ? QStringLiteral("/") : QString()));
            row->setToolTip(0, escapedPath(item.path));
            row->setText(1, L(changeKey(item.change)));
            row->setText(2, comparedSizeText(item));
            row->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
        }
    }
    tree->expandAll();
    // Completeness is tested first, so that a comparison that broke off with no findings is not
    // reported as "no changes". The rows it did find are shown all the same.
    if (!comparison.complete)
        m_ui->summaryLabel->setText(L("compareNotPossible"));
    else if (comparison.containers.empty())
        m_ui->summaryLabel->setText(L("compareNoChanges"));
    else
        m_ui->summaryLabel->setText(L("compareSummary").arg(added).arg(removed).arg(changed));
    // Emitted last, when isComparing is false again and the tree and summary are filled, so a
    // listener can read them.
    emit compared();
}

} // namespace stashwell
