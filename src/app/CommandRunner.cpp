#include "app/CommandRunner.h"

#include "app/HistoryCommands.h"
#include "app/SingleInstance.h"
#include "app/TerminationSignals.h"
#include "catalogue/BackupCatalogue.h"
#include "common/Formatting.h"
#include "common/Localizer.h"
#include "common/Settings.h"
#include "common/TrashSetting.h"
#include "engine/AliasVerdicts.h"
#include "engine/ItemRestore.h"
#include "engine/PathChecks.h"
#include "engine/TreeScan.h"
#include "engine/Volume.h"
#include "mainwindow/MainWindowController.h"
#include "operations/AliasVerdictsFile.h"
#include "operations/BackupOperation.h"
#include "operations/BackupRootTidying.h"
#include "operations/ExitStatus.h"
#include "operations/ItemRestoreOperation.h"
#include "operations/OperationPrompts.h"
#include "operations/OperationState.h"
#include "operations/OutcomeText.h"
#include "operations/RestoreOperation.h"
#include "platform/DesktopNotifications.h"
#include "platform/ProcRunningApplications.h"
#include "preferences/OverdueBackup.h"
#include "quitapps/ICloudAppsRule.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <unistd.h>

namespace stashwell {

namespace {

void out(const QString& text) {
    commandOut(text);
}

void err(const QString& text) {
    commandErr(text);
}

std::filesystem::path iCloudFolder() {
    return commandICloudFolder();
}

// Whether target names date in a form --list or --list --json prints: local time as --list shows it
// ("2026-12-18 14:07:09", also with a "T"), or ISO 8601 with its zone as the JSON has it
// ("2026-12-18T13:07:09Z", "...+01:00"); either with or without milliseconds, which must then agree.
bool namesDate(const QString& target, const QDateTime& date) {
    static const QRegularExpression form(
        QStringLiteral(R"(^(\d{4}-\d{2}-\d{2})[T ](\d{2}:\d{2}:\d{2})(\.\d{3})?(Z|[+-]\d{2}:\d{2})?$)"));
    const QRegularExpressionMatch match = form.match(target);
    if (!match.hasMatch() || !date.isValid())
        return false;
    const bool withMs = match.hasCaptured(3);
    if (!match.hasCaptured(4)) {
        // Compared as text: an hour that the clock turned back still names only what --list showed.
        const QString format =
            withMs ? QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz") : QStringLiteral("yyyy-MM-dd HH:mm:ss");
        return date.toLocalTime().toString(format) ==
               match.captured(1) + QLatin1Char(' ') + match.captured(2) + match.captured(3);
    }
    QString iso = target;
    iso[10] = QLatin1Char('T');
    const QDateTime named = QDateTime::fromString(iso, Qt::ISODateWithMs);
    if (!named.isValid())
        return false;
    return withMs ? named.toMSecsSinceEpoch() == date.toMSecsSinceEpoch()
                  : named.toSecsSinceEpoch() == date.toSecsSinceEpoch();
}

// The folder --backup-folder names, or nothing for the settings'.
std::optional<std::filesystem::path> backupFolderOf(const CommandRequest& request) {
    if (request.backupFolder.isEmpty())
        return std::nullopt;
    return std::filesystem::path(QFile::encodeName(request.backupFolder).toStdString());
}

// Whether the command lists and names the entry: with --backup-folder only the backups made in it.
bool isShown(const CommandRequest& request, const BackupCatalogue& catalogue, const BackupEntry& entry) {
    return !backupFolderOf(request) ||
           std::filesystem::path(entry.backupFolder).parent_path() == catalogue.backupRoot();
}

// The catalogue of the settings, with the place of this command's backups.
void loadCatalogue(BackupCatalogue& catalogue, const Settings& prefs, const CommandRequest& request) {
    catalogue.load();
    catalogue.setLocation(BackupLocation::current(prefs, backupFolderOf(request), catalogue.entries()));
}

// The rows of the catalogue that target names: by folder path, folder name or date.
QList<qsizetype> rowsNamed(const CommandRequest& request, const BackupCatalogue& catalogue,
                           const QString& target) {
    QList<qsizetype> rows;
    const std::filesystem::path asPath(QFile::encodeName(target).toStdString());
    for (qsizetype row = 0; row < catalogue.size(); ++row) {
        const BackupEntry& entry = *catalogue.at(row);
        const std::filesystem::path folder(entry.backupFolder);
        if (isShown(request, catalogue, entry) &&
            (folder == asPath || folder.filename() == asPath || namesDate(target, entry.backupDate)))
            rows << row;
    }
    return rows;
}

// One command that runs an operation in this process and answers its prompts on the terminal.
class TerminalSession : public QObject, public OperationPrompts {
public:
    TerminalSession(const CommandRequest& request, const CommandSeams& seams)
        : m_request(request), m_seams(seams), m_catalogue(&m_prefs, standardBackupRoot()),
          m_tty(::isatty(STDOUT_FILENO) == 1) {
        loadCatalogue(m_catalogue, m_prefs, request);
        connect(&m_signals, &TerminationSignals::terminationRequested, this, [this] { cancel(); });
        m_retry.setSingleShot(true);
        m_retry.setInterval(1000);
        connect(&m_retry, &QTimer::timeout, this, &TerminalSession::startOperation);
    }

    BackupCatalogue& catalogue() { return m_catalogue; }

    int runBackup() {
        OperationContext context;
        context.startDate = QDateTime::currentDateTime();
        context.source = iCloudFolder();
        context.destination = BackupOperation::folderPathFor(m_catalogue.backupRoot(), context.startDate);
        context.location = m_catalogue.location();
        context.freeSpace = &Volume::freeSpace;
        context.stageHold = m_seams.stageHold;
        context.aliasVerdicts = std::make_shared<AliasVerdicts>(standardAliasVerdictsFile());
        auto backup = std::make_unique<BackupOperation>(std::move(context), m_state, *this, &m_catalogue);
        backup->setSharingAllowed(!m_request.noLink);
        m_operation = std::move(backup);
        return run();
    }

    int runRestore(const BackupEntry& entry) {
        m_restoreDate = entry.backupDate;
        m_operation = std::make_unique<RestoreOperation>(restoreContext(entry), m_state, *this);
        return run();
    }

    // A restore of chosen items (paths below the iCloud folder), into their place or elsewhere.
    int runItemRestore(const BackupEntry& entry, std::vector<std::filesystem::path> items,
                       const std::filesystem::path& elsewhere) {
        m_restoreDate = entry.backupDate;
        m_items = items;
        m_operation = std::make_unique<ItemRestoreOperation>(restoreContext(entry), std::move(items),
                                                             elsewhere, m_state, *this);
        return run();
    }

    // The last message printed, for the notification of a scheduled run.
    const QString& lastMessage() const { return m_lastMessage; }
    // How the operation ended, once its stages ran.
    const std::optional<OutcomeText>& endText() const { return m_endText; }

    // The prompts.
    bool applicationsAllowStart(OperationKind kind) override {
        const std::vector<RunningApplication> running =
            (m_seams.runningApps ? *m_seams.runningApps : m_apps).runningApplications();
        const std::filesystem::path folder = kind == OperationKind::Backup
                                                 ? m_operation->context().source
                                                 : m_operation->context().destination;
        QStringList names;
        for (const AppToQuit& app : appsThatUseiCloud(listEntryNames(folder), running))
            if (!names.contains(app.AppName))
                names << app.AppName;
        if (names.isEmpty())
            return true;
        if (!m_waited.isValid())
            m_waited.start();
        if (m_waited.elapsed() < qint64(m_request.waitSeconds) * 1000) {
            if (names != m_waitingFor)
                say(L("cliWaitingForApplications").arg(names.join(QStringLiteral(", "))));
            m_waitingFor = names;
            m_retry.start();
            return false;
        }
        say(L("cliApplicationsStillRunning").arg(names.join(QStringLiteral(", "))));
        m_state.flag(kind) = false;
        m_status = ExitStatus::ApplicationsRunning;
        return false;
    }

    // The question a restore asks, for one the running window does.
    bool confirmRestoreOf(const QDateTime& date) {
        m_restoreDate = date;
        return confirm(L("cliConfirmRestore").arg(listedDate(m_restoreDate)), "cliRestoreNeedsYes");
    }

    // The question on a terminal says which backup, not what the restore would do.
    bool showsRestorePreview() const override { return false; }
    void confirmRestore(const RestorePreview& preview, std::function<void(bool)> answer) override {
        if (preview.notTrashable.empty()) {
            answer(confirmRestoreOf(m_restoreDate));
            return;
        }
        // What the Trash cannot take would be gone for good: that is asked, never taken for granted.
        for (const QString& line : notTrashableLines(preview))
            say(line);
        if (m_request.yes) {
            say(L("cliRestoreNotTrashableRefused"));
            m_trashRefused = true;
            answer(false);
            return;
        }
        answer(confirm(L("cliConfirmRestoreRemovingForGood").arg(listedDate(m_restoreDate)),
                       "cliRestoreNeedsYes"));
    }

    // A backup marked Keep is asked for once more; --yes does not answer that question.
    bool confirmDeleteKept(const BackupEntry& entry) {
        if (!entry.pinned)
            return true;
        if (m_request.yes) {
            say(L("cliDeleteKeptNeedsUnpin").arg(listedDate(entry.backupDate)));
            return false;
        }
        return confirm(L("cliConfirmDeleteKept").arg(listedDate(entry.backupDate)), "cliDeleteNeedsYes");
    }
    void confirmItemRestore(const RestorePreview&, std::function<void(bool)> answer) override {
        answer(confirmItemRestoreOf(m_items, m_restoreDate));
    }
    // The question a restore of items asks, for one the running window does.
    bool confirmItemRestoreOf(const std::vector<std::filesystem::path>& items, const QDateTime& date) {
        QStringList names;
        for (const std::filesystem::path& item : items)
            names << displayPath(item);
        return confirm(L("cliConfirmItemRestore").arg(names.join(QStringLiteral(", ")), listedDate(date)),
                       "cliRestoreNeedsYes");
    }

    bool confirmDelete(const BackupEntry& entry) {
        return confirm(
            L("cliConfirmDelete").arg(listedDate(entry.backupDate), displayPath(entry.backupFolder)),
            "cliDeleteNeedsYes");
    }

    // What stopped backups left goes and complete backups without an entry are listed again, as the
    // window's start does; answers the code to end with when interrupted meanwhile.
    std::optional<int> tidyBackupRoot() {
        m_tidying = true;
        stashwell::tidyBackupRoot(m_catalogue, m_queue, m_tidyStop, [this](const BackupRootTidied& tidied) {
            if (!tidied.written)
                sayAlert("alertSettingsNotSavedMessage",
                         L("alertSettingsNotSavedInformativeText").arg(m_catalogue.fileName()));
            if (tidied.found > 0)
                sayAlert("alertBackupsFoundAgainMessage",
                         L("alertBackupsFoundAgainInformativeText").arg(tidied.found));
            QCoreApplication::exit(m_tidyStop ? code(ExitStatus::Canceled) : 0);
        });
        const int status = QCoreApplication::exec();
        m_tidying = false;
        return status == 0 ? std::nullopt : std::optional<int>(status);
    }

    void iCloudNotAvailable() override {
        sayAlert(MainWindowController::toolkitNamesICloudDrive()
                     ? "alertNotAvailableiCloudInYosemiteWarningMessage"
                     : "alertNotAvailableiCloudWarningMessage",
                 L("alertNotAvailableiCloudInformativeText"));
        m_status = ExitStatus::ICloudFolderMissing;
    }
    void iCloudDriveRequired() override {
        sayAlert("alertiCloudDriveRequiredMessage", QString());
        m_status = ExitStatus::ICloudFolderMissing;
    }
    void backupNotFound() override {
        sayAlert("alertBackupNotFoundMessage", L("alertBackupNotFoundInformativeText"));
        m_status = ExitStatus::BackupNotFound;
    }
    void itemNotInBackup(const std::filesystem::path& item) override {
        sayAlert("alertItemNotInBackupMessage",
                 L("alertItemNotInBackupInformativeText").arg(displayPath(item), listedDate(m_restoreDate)));
        m_status = ExitStatus::ItemNotInBackup;
    }
    void restoreTargetRefused(const std::filesystem::path& target) override {
        sayAlert("alertRestoreTargetRefusedMessage",
                 L("alertRestoreTargetRefusedInformativeText").arg(displayPath(target)));
        m_status = ExitStatus::Failed;
    }
    void backupsOverlapiCloud(const std::filesystem::path& folder,
                              const std::filesystem::path& icloud) override {
        sayAlert("alertBackupsOverlapiCloudMessage",
                 L("alertBackupsOverlapiCloudInformativeText").arg(displayPath(folder), displayPath(icloud)));
        m_status = ExitStatus::Failed;
    }
    void notEnoughDiskSpace(OperationKind kind) override {
        sayAlert("alertNotEnoughDiskSpaceWarningMessage",
                 L(kind == OperationKind::Backup ? "alertNotEnoughDiskSpaceToBackUpInfo"
                                                 : "alertNotEnoughDiskSpaceToRestoreInfo"));
        m_status = ExitStatus::NotEnoughSpace;
    }
    void backupFolderNotCreated(const std::filesystem::path& backupRoot, int error) override {
        sayAlert("alertBackupFolderNotCreatedMessage",
                 L("alertBackupFolderNotCreatedInformativeText")
                     .arg(displayPath(backupRoot), QString::fromLocal8Bit(::strerror(error))));
        m_status = ExitStatus::NotWritten;
    }
    void backupDiskNotConnected(const QString& diskName) override {
        sayAlert(L("alertBackupDiskNotConnectedMessage").arg(diskName),
                 L("alertBackupDiskNotConnectedInformativeText"));
        m_status = ExitStatus::BackupDiskNotConnected;
    }
    void catalogueNotSaved() override {
        sayAlert("alertSettingsNotSavedMessage",
                 L("alertSettingsNotSavedInformativeText").arg(m_catalogue.fileName()));
        m_catalogueNotSaved = true;
    }

    void say(const QString& text) {
        // A progress line on a terminal has no line end yet; without this the message would be
        // appended to it.
        endProgressLine();
        err(text);
        // A scheduled run that is refused before its stages has no end text, so its notification
        // uses this message.
        m_lastMessage = text;
    }

private:
    // What a restore from backupFolder into the iCloud folder runs with.
    OperationContext restoreContext(const BackupEntry& entry) const {
        OperationContext context;
        context.startDate = QDateTime::currentDateTime();
        context.source = entry.backupFolder;
        context.destination = iCloudFolder();
        // A backup on another disk lies in that disk's own folder of backups.
        context.backupRoot = entry.volumeId.isEmpty() ? standardBackupRoot() : context.source.parent_path();
        context.sourceVolumeId = entry.volumeId;
        context.sourceVolumeName = entry.volumeName;
        context.freeSpace = &Volume::freeSpace;
        context.stageHold = m_seams.stageHold;
        context.aliasVerdicts = std::make_shared<AliasVerdicts>(standardAliasVerdictsFile());
        context.trash = restoreTrash(m_prefs);
        return context;
    }

    // Asks question on the terminal, unless --yes answered it; with no terminal to ask on, says
    // noTerminalKey and answers no.
    bool confirm(const QString& question, const char* noTerminalKey) {
        if (m_request.yes)
            return true;
        if (::isatty(STDIN_FILENO) != 1) {
            say(L(noTerminalKey));
            m_status = ExitStatus::Canceled;
            return false;
        }
        std::fputs((question + QLatin1Char(' ')).toLocal8Bit().constData(), stderr);
        std::fflush(stderr);
        // Nothing has changed yet: an interrupt here may simply end the program.
        struct sigaction previous {};
        struct sigaction plain {};
        plain.sa_handler = SIG_DFL;
        ::sigaction(SIGINT, &plain, &previous);
        char line[64] = {};
        const bool read = std::fgets(line, sizeof line, stdin) != nullptr;
        ::sigaction(SIGINT, &previous, nullptr);
        const QString answer = QString::fromLocal8Bit(line).trimmed().toLower();
        if (read &&
            (answer == L("cliYesAnswer") || answer == QLatin1String("y") || answer == QLatin1String("yes")))
            return true;
        m_status = ExitStatus::Canceled;
        return false;
    }

    void sayAlert(const char* messageKey, const QString& informative) {
        sayAlert(L(messageKey), informative);
    }
    void sayAlert(const QString& message, const QString& informative) {
        say(informative.isEmpty() ? message : message + QLatin1Char(' ') + informative);
    }

    int run() {
        Operation* operation = m_operation.get();
        connect(operation, &Operation::stageChanged, this, [this](OperationStage stage) {
            if (stage == OperationStage::Preparing)
                say(L("operationPreparingToCopyItems"));
            else if (stage == OperationStage::Copying)
                m_copying = true;
        });
        connect(operation, &Operation::progressed, this, [this] { showProgress(false); });
        connect(operation, &Operation::finished, this,
                [this](const OperationResult& outcome) { ended(outcome); });
        QTimer::singleShot(0, this, &TerminalSession::startOperation);
        return QCoreApplication::exec();
    }

    void startOperation() {
        if (m_operation->start())
            return;
        // A running retry timer keeps the loop alive. Otherwise the start was refused, and a
        // status still at its initial Done means that no prompt gave a reason, which must not be
        // reported as success.
        if (!m_retry.isActive())
            QCoreApplication::exit(code(m_status == ExitStatus::Done ? ExitStatus::Failed : m_status));
    }

    void cancel() {
        if (m_tidying) {
            say(L("operationCanceling"));
            m_tidyStop = true;
            return;
        }
        if (m_state.running) {
            say(L("operationCanceling"));
            m_operation->cancel();
            return;
        }
        // Still waiting for applications to quit: nothing was started.
        m_retry.stop();
        say(L(m_operation->kind() == OperationKind::Backup ? "noticeBackupCanceled"
                                                           : "noticeRestoreCanceled"));
        QCoreApplication::exit(code(ExitStatus::Canceled));
    }

    // Files and bytes, on a terminal in place at most ten times a second, elsewhere a line a second.
    void showProgress(bool last) {
        if (!m_copying)
            return;
        if (!last && m_shown.isValid() && m_shown.elapsed() < (m_tty ? 100 : 1000))
            return;
        const OperationProgress progress = m_operation->progress();
        const QString text =
            L("cliProgress")
                .arg(progress.filesDone)
                .arg(progress.filesTotal)
                .arg(fileStyleByteCount(progress.bytesDone), fileStyleByteCount(progress.bytesTotal));
        if (text == m_shownText)
            return;
        m_shown.start();
        m_shownText = text;
        if (m_tty) {
            out(QStringLiteral("\r\033[K") + text);
            m_lineOpen = true;
        } else {
            out(text + QLatin1Char('\n'));
        }
    }

    void endProgressLine() {
        if (m_lineOpen)
            out(QStringLiteral("\n"));
        m_lineOpen = false;
    }

    void ended(const OperationResult& outcome) {
        if (outcome.kind == OutcomeKind::Declined) { // said when it was asked
            QCoreApplication::exit(code(m_trashRefused ? ExitStatus::NotWritten : ExitStatus::Canceled));
            return;
        }
        showProgress(true);
        m_copying = false;
        ExitStatus status = exitStatusFor(outcome);
        if (m_catalogueNotSaved && status == ExitStatus::Done)
            status = ExitStatus::NotWritten;
        if (status == ExitStatus::BackupDiskNotConnected)
            say(backupDiskGoneText(outcome).summary); // what became of it is the end's text
        else if (outcome.report.writeError != 0 && status != ExitStatus::NotEnoughSpace)
            say(L(outcome.operation == OperationKind::Backup ? "alertBackupNotWrittenInformativeText"
                                                             : "alertRestoreNotWrittenInformativeText")
                    .arg(QString::fromLocal8Bit(::strerror(outcome.report.writeError))));
        else if (outcome.completed && outcome.operation == OperationKind::Backup && !outcome.flushed)
            say(L("alertBackupNotWrittenInformativeText")
                    .arg(QString::fromLocal8Bit(::strerror(outcome.notWrittenError))));
        if (status == ExitStatus::FilesNotCopied) {
            for (const auto& path : outcome.report.unreadFolders)
                say(displayPath(path) + QLatin1Char('/'));
            for (const auto& path : outcome.report.leftInPlace)
                say(displayPath(path));
            for (const auto& path : outcome.report.failedSources)
                say(displayPath(path));
            const TreeCopyReport& report = outcome.report;
            for (const ItemsNotKept* items :
                 {&report.linksNotKept, &report.twinsNotKept, &report.namesRefused, &report.filesTooLarge})
                for (const auto& path : items->paths)
                    say(displayPath(path));
        }
        m_endText = outcomeText(outcome, m_operation->progress().bytesTotal);
        if (!outcome.stoppedBeforeCopyForSpace()) // that one was told when it stopped
            say(m_endText->summary + QStringLiteral(": ") + m_endText->body);
        // The hidden items the restore left differing, which the end has counted.
        if (outcome.completed)
            for (const QString& line : pathLines(outcome.hiddenLeft.count, outcome.hiddenLeft.paths))
                say(QStringLiteral("  ") + line);
        m_status = status;
        QCoreApplication::exit(code(status));
    }

    CommandRequest m_request;
    CommandSeams m_seams;
    TerminationSignals m_signals;
    Settings m_prefs;
    BackupCatalogue m_catalogue;
    ProcRunningApplications m_apps;
    OperationState m_state;
    QTimer m_retry;
    QElapsedTimer m_waited;
    QElapsedTimer m_shown;
    QString m_shownText;
    QStringList m_waitingFor;
    QString m_lastMessage;
    std::optional<OutcomeText> m_endText;
    QDateTime m_restoreDate;
    std::vector<std::filesystem::path> m_items; // of a restore of chosen items
    ExitStatus m_status = ExitStatus::Done;
    bool m_tty;
    bool m_lineOpen = false;
    bool m_copying = false;
    bool m_trashRefused = false; // --yes met items the Trash cannot take
    bool m_catalogueNotSaved = false;
    bool m_tidying = false;
    std::atomic<bool> m_tidyStop{false};
    // Last, so that they go first: their queues wait for their tasks while the rest is still there.
    std::unique_ptr<Operation> m_operation;
    BackgroundQueue m_queue{this};
};

int listBackups(const CommandRequest& request) {
    Settings prefs;
    BackupCatalogue catalogue(&prefs, standardBackupRoot());
    loadCatalogue(catalogue, prefs, request);
    if (request.json) {
        QJsonArray rows;
        for (const BackupEntryRef& entry : catalogue.entries()) {
            if (!isShown(request, catalogue, *entry))
                continue;
            QJsonObject row{
                {QStringLiteral("date"),
                 entry->backupDate.toOffsetFromUtc(entry->backupDate.offsetFromUtc()).toString(Qt::ISODate)},
                {QStringLiteral("size"), static_cast<qint64>(entry->backupSize)},
                {QStringLiteral("folder"), displayPath(entry->backupFolder)}};
            // A backup on another disk says which, and whether that disk is there.
            if (!entry->volumeId.isEmpty()) {
                row.insert(QStringLiteral("volume"), entry->volumeName);
                row.insert(QStringLiteral("connected"), !catalogue.isAway(entry));
            }
            rows.append(row);
        }
        out(QString::fromUtf8(QJsonDocument(rows).toJson(QJsonDocument::Indented)));
        return code(ExitStatus::Done);
    }
    for (const BackupEntryRef& entry : catalogue.entries()) {
        if (!isShown(request, catalogue, *entry))
            continue;
        // Before the folder, which stays last on the line for the shell completions.
        const QString away =
            catalogue.isAway(entry)
                ? QLatin1Char('(') + L("tableCellNotConnected").arg(entry->volumeName) + QStringLiteral(")  ")
                : QString();
        out(QStringLiteral("%1  %2  %3%4\n")
                .arg(listedDate(entry->backupDate), fileStyleByteCount(entry->backupSize).rightJustified(10),
                     away, displayPath(entry->backupFolder)));
    }
    return code(ExitStatus::Done);
}

void printPreview(const RestorePreview& preview, const std::filesystem::path& backupFolder,
                  const std::filesystem::path& icloud);

// What a restore would do, changing nothing: both of its passes run dry.
int showRestorePreview(const std::filesystem::path& backupFolder, const std::filesystem::path& icloud) {
    if (!isFolder(backupFolder)) {
        err(L("alertBackupNotFoundMessage") + QLatin1Char(' ') + L("alertBackupNotFoundInformativeText"));
        return code(ExitStatus::BackupNotFound);
    }
    if (!isFolder(icloud)) {
        err(L("alertNotAvailableiCloudInYosemiteWarningMessage") + QLatin1Char(' ') +
            L("alertNotAvailableiCloudInformativeText"));
        return code(ExitStatus::ICloudFolderMissing);
    }
    const std::atomic<bool> canceled{false};
    AliasVerdicts verdicts(standardAliasVerdictsFile());
    const std::shared_ptr<TrashCan> trash = restoreTrash(Settings());
    printPreview(RestoreOperation::preview(backupFolder, icloud, canceled, &verdicts, trash.get()),
                 backupFolder, icloud);
    return code(ExitStatus::Done);
}

// The items --only names, as paths below the iCloud folder; a path that names none is told.
std::optional<std::vector<std::filesystem::path>> itemsNamed(const QStringList& given,
                                                             const std::filesystem::path& icloud) {
    std::vector<std::filesystem::path> items;
    for (const QString& word : given) {
        std::filesystem::path item;
        switch (itemPathBelow(QFile::encodeName(word).toStdString(), icloud, item)) {
        case ItemPathProblem::None:
            items.push_back(item);
            continue;
        case ItemPathProblem::ParentStep:
            err(L("cliItemPathParentStep").arg(word));
            break;
        case ItemPathProblem::Outside:
            err(L("cliItemPathOutside").arg(word, displayPath(icloud)));
            break;
        case ItemPathProblem::Empty:
            err(L("cliItemPathEmpty").arg(word));
            break;
        }
        return std::nullopt;
    }
    return items;
}

// What restoring the items would do, changing nothing: into their place both passes run dry for
// each folder that holds some; into another folder, what would be copied there.
int showItemRestorePreview(const BackupEntry& entry, const std::vector<std::filesystem::path>& items,
                           const std::filesystem::path& icloud, const std::filesystem::path& elsewhere) {
    const std::filesystem::path backupFolder(entry.backupFolder);
    for (const std::filesystem::path& item : items)
        if (!backupHoldsItem(backupFolder, item)) {
            err(L("alertItemNotInBackupMessage") + QLatin1Char(' ') +
                L("alertItemNotInBackupInformativeText")
                    .arg(displayPath(item), listedDate(entry.backupDate)));
            return code(ExitStatus::ItemNotInBackup);
        }
    const std::atomic<bool> canceled{false};
    if (!elsewhere.empty()) {
        const TreeCount count = countChosenItems(backupFolder, items, canceled, 0, kPreviewPathsKept, true);
        out(Localizer::localizedStringForCount(QStringLiteral("cliWouldCopyInto"),
                                               static_cast<int>(count.files))
                .arg(fileStyleByteCount(count.bytes), displayPath(elsewhere)) +
            QLatin1Char('\n'));
        for (const std::filesystem::path& path : count.firstPaths)
            out(QStringLiteral("  + ") + displayPath(backupFolder / path) + QLatin1Char('\n'));
        return code(ExitStatus::Done);
    }
    if (!isFolder(icloud)) {
        err(L("alertNotAvailableiCloudInYosemiteWarningMessage") + QLatin1Char(' ') +
            L("alertNotAvailableiCloudInformativeText"));
        return code(ExitStatus::ICloudFolderMissing);
    }
    AliasVerdicts verdicts(standardAliasVerdictsFile());
    const std::shared_ptr<TrashCan> trash = restoreTrash(Settings());
    printPreview(ItemRestoreOperation::preview(backupFolder, icloud, items, canceled, &verdicts, trash.get()),
                 backupFolder, icloud);
    return code(ExitStatus::Done);
}

// A preview's lines: what would be removed, copied back, and left differing.
void printPreview(const RestorePreview& preview, const std::filesystem::path& backupFolder,
                  const std::filesystem::path& icloud) {
    out(Localizer::localizedStringForCount(QStringLiteral("cliWouldRemove"), preview.removed.count) +
        QLatin1Char('\n'));
    // The preview names its paths below each folder; the user is shown where they are.
    for (const std::filesystem::path& path : preview.removed.paths)
        out(QStringLiteral("  - ") + displayPath(icloud / path) + QLatin1Char('\n'));
    out(Localizer::localizedStringForCount(QStringLiteral("cliWouldCopy"), preview.copied.count)
            .arg(fileStyleByteCount(preview.copied.size)) +
        QLatin1Char('\n'));
    for (const std::filesystem::path& path : preview.copiedPaths)
        out(QStringLiteral("  + ") + displayPath(backupFolder / path) + QLatin1Char('\n'));
    if (preview.hidden.count > 0)
        out(Localizer::localizedStringForCount(QStringLiteral("cliWouldLeaveHidden"), preview.hidden.count) +
            QLatin1Char('\n'));
    for (const std::filesystem::path& path : preview.hidden.paths)
        out(QStringLiteral("  = ") + displayPath(icloud / path) + QLatin1Char('\n'));
    for (const QString& line : notTrashableLines(preview))
        out(line + QLatin1Char('\n'));
}

int deleteBackup(BackupCatalogue& catalogue, qsizetype row) {
    // Taken before the removal so that the messages can still name the folder and date once the
    // row is gone.
    const BackupEntryRef entry = catalogue.at(row);
    // Zero means success; any other value is a system error number and leaves the command with
    // Failed, before the catalogue is written.
    if (const int error = catalogue.removeBackup(row)) {
        err(L("alertBackupNotRemovedMessage") + QLatin1Char(' ') +
            L("alertBackupNotRemovedInformativeText")
                .arg(displayPath(entry->backupFolder), QString::fromLocal8Bit(::strerror(error))));
        return code(ExitStatus::Failed);
    }
    // The backup has been removed by now, so a catalogue that cannot be saved gets NotWritten
    // instead of Failed.
    if (!catalogue.write()) {
        err(L("alertSettingsNotSavedMessage") + QLatin1Char(' ') +
            L("alertSettingsNotSavedInformativeText").arg(catalogue.fileName()));
        return code(ExitStatus::NotWritten);
    }
    err(L("cliBackupDeleted").arg(listedDate(entry->backupDate), displayPath(entry->backupFolder)));
    return code(ExitStatus::Done);
}

int markKept(BackupCatalogue& catalogue, qsizetype row, bool kept) {
    const BackupEntryRef entry = catalogue.at(row);
    entry->pinned = kept;
    if (!catalogue.write()) {
        err(L("alertSettingsNotSavedMessage") + QLatin1Char(' ') +
            L("alertSettingsNotSavedInformativeText").arg(catalogue.fileName()));
        return code(ExitStatus::NotWritten);
    }
    err(L(kept ? "cliBackupKept" : "cliBackupNotKept")
            .arg(listedDate(entry->backupDate), displayPath(entry->backupFolder)));
    return code(ExitStatus::Done);
}

// The scheduled run's end: remembered for the main window and told by a notification, and a week
// without a backup told once more.
void tellScheduledOutcome(int status, const OutcomeText& text) {
    Settings prefs;
    // A disk that stays away is told once, not at every run that misses it.
    const bool toldAlready = status == code(ExitStatus::BackupDiskNotConnected) &&
                             prefs.lastScheduledBackupDate() && prefs.lastScheduledBackupOutcome() == status;
    prefs.setLastScheduledBackup(QDateTime::currentDateTime(), status);
    if (!toldAlready)
        DesktopNotifications::notify(text.summary, text.body);
    tellIfBackupsOverdue(prefs, prefs.backups().value_or(QList<BackupEntryRef>{}),
                         QDateTime::currentDateTime());
}

// The message the running window takes for request.
HandOverMessage handOverMessage(const CommandRequest& request, const std::string& folder,
                                const std::vector<std::filesystem::path>& items) {
    HandOverMessage message;
    message.command = request.kind == CommandRequest::Kind::Delete    ? HandOverMessage::Command::Delete
                      : request.kind == CommandRequest::Kind::Restore ? HandOverMessage::Command::Restore
                      : request.kind == CommandRequest::Kind::Pin     ? HandOverMessage::Command::Pin
                      : request.kind == CommandRequest::Kind::Unpin   ? HandOverMessage::Command::Unpin
                                                                      : HandOverMessage::Command::BackUp;
    message.waitSeconds = request.waitSeconds;
    message.noLink = request.noLink;
    message.folder = folder;
    for (const std::filesystem::path& item : items)
        message.items.push_back(item.native());
    return message;
}

// Hands the command to the running application and waits for its code.
int handOver(const CommandRequest& request, const std::string& folder = {},
             const std::vector<std::filesystem::path>& items = {}) {
    const HandOverAnswer answer = SingleInstance::handOverCommand(handOverMessage(request, folder, items));
    const int status = answer.status.value_or(code(ExitStatus::Busy));
    if (!answer.problem.isEmpty())
        err(answer.problem);
    else if (status == code(ExitStatus::Busy))
        err(L("cliBusy"));
    else if (status == code(ExitStatus::BackupNotFound) && request.kind != CommandRequest::Kind::BackUp)
        err(L("cliNoSuchBackup").arg(QFile::decodeName(QByteArray::fromStdString(folder))));
    else if (status == code(ExitStatus::Failed) && request.kind == CommandRequest::Kind::Delete)
        err(L("alertBackupNotRemovedMessage"));
    else if (status == code(ExitStatus::BackupDiskNotConnected) &&
             request.kind == CommandRequest::Kind::BackUp) {
        // The window's alert names the disk; the terminal is told too.
        const Settings prefs;
        const BackupLocation location = BackupLocation::current(
            prefs, backupFolderOf(request), prefs.backups().value_or(QList<BackupEntryRef>{}));
        err(L("alertBackupDiskNotConnectedMessage").arg(location.diskName()) + QLatin1Char(' ') +
            L("alertBackupDiskNotConnectedInformativeText"));
    }
    if (request.scheduled)
        tellScheduledOutcome(status, statusText(static_cast<ExitStatus>(status)));
    return status;
}
} // namespace

void commandOut(const QString& text) {
    std::fputs(text.toLocal8Bit().constData(), stdout);
    std::fflush(stdout);
}

void commandErr(const QString& text) {
    std::fputs((text + QLatin1Char('\n')).toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
}

std::filesystem::path commandICloudFolder() {
    return std::filesystem::path(QFile::encodeName(QDir::homePath()).toStdString()) / "Library" /
           "Mobile Documents";
}

// The date as --list shows it and as --restore and --delete take it: local time, to the second.
QString listedDate(const QDateTime& date) {
    return date.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

std::optional<qsizetype> findBackup(const CommandRequest& request, const BackupCatalogue& catalogue,
                                    const QString& target, ExitStatus* status) {
    const QList<qsizetype> rows = rowsNamed(request, catalogue, target);
    if (rows.size() == 1)
        return rows.first();
    err(rows.isEmpty() ? L("cliNoSuchBackup").arg(target) : L("cliSeveralBackups").arg(target));
    *status = ExitStatus::BackupNotFound;
    return std::nullopt;
}

int runCommand(const CommandRequest& request, const CommandSeams& seams) {
    if (request.kind == CommandRequest::Kind::List)
        return listBackups(request);
    // These only read: they run here also while the window is open, as --list does.
    if (request.kind == CommandRequest::Kind::Versions)
        return showVersions(request);
    if (request.kind == CommandRequest::Kind::Deleted)
        return showDeletedFiles(request);
    if (request.kind == CommandRequest::Kind::Compare)
        return showComparison(request);
    const bool preview = request.kind == CommandRequest::Kind::Restore && request.dryRun;
    // A restore of items into another folder changes neither the iCloud folder nor the backups.
    const bool elsewhere = request.kind == CommandRequest::Kind::Restore && !request.to.isEmpty();

    // A preview changes nothing and needs no lock; the others run here only while no instance runs.
    SingleInstance instance;
    const bool alone = preview || elsewhere || instance.becomePrimaryForCommand();
    if (!alone && !instance.refusal().isEmpty()) {
        err(instance.refusal());
        return code(ExitStatus::Failed);
    }
    if (!alone && request.kind == CommandRequest::Kind::BackUp)
        return handOver(request, QFile::encodeName(request.backupFolder).toStdString());

    std::optional<TerminalSession> session(std::in_place, request, seams);
    // A process that writes first does what the window's start does: what a stopped backup left
    // goes, and backups found without an entry are listed (and can be named) again.
    std::optional<int> interrupted;
    if (alone && !preview && !elsewhere)
        interrupted = session->tidyBackupRoot();
    if (request.kind == CommandRequest::Kind::BackUp) {
        const int status = interrupted ? *interrupted : session->runBackup();
        if (request.scheduled) {
            tellScheduledOutcome(status, session->endText().value_or(refusalText(
                                             true, static_cast<ExitStatus>(status), session->lastMessage())));
        }
        return status;
    }
    if (interrupted)
        return *interrupted;
    ExitStatus status = ExitStatus::Done;
    const std::optional<qsizetype> row = findBackup(request, session->catalogue(), request.target, &status);
    if (!row)
        return code(status);
    const BackupEntryRef entry = session->catalogue().at(*row);
    // Neither restored, previewed nor deleted while its disk is away: it stays listed.
    if (!isBackupOnConnectedVolume(*entry)) {
        session->say(L("alertBackupDiskNotConnectedMessage").arg(entry->volumeName) + QLatin1Char(' ') +
                     L("alertBackupDiskNotConnectedInformativeText"));
        return code(ExitStatus::BackupDiskNotConnected);
    }
    if (!request.only.isEmpty()) {
        const std::optional<std::vector<std::filesystem::path>> items =
            itemsNamed(request.only, iCloudFolder());
        if (!items)
            return code(ExitStatus::Usage);
        const std::filesystem::path target =
            elsewhere ? std::filesystem::path(
                            QFile::encodeName(QDir::current().absoluteFilePath(request.to)).toStdString())
                      : std::filesystem::path();
        if (preview)
            return showItemRestorePreview(*entry, *items, iCloudFolder(), target);
        if (!alone) {
            // Asked here, then restored by the window, which waits for applications as it does.
            if (!session->confirmItemRestoreOf(*items, entry->backupDate))
                return code(ExitStatus::Canceled);
            session.reset();
            return handOver(request, entry->backupFolder, *items);
        }
        return session->runItemRestore(*entry, *items, target);
    }
    // Both are asked on this terminal, also when the running window carries them out; a restore run
    // here asks once it has checked what it needs.
    const bool remove = request.kind == CommandRequest::Kind::Delete;
    const bool mark =
        request.kind == CommandRequest::Kind::Pin || request.kind == CommandRequest::Kind::Unpin;
    if (remove && (!session->confirmDelete(*entry) || !session->confirmDeleteKept(*entry)))
        return code(ExitStatus::Canceled);
    if (!remove && !mark && !alone && !session->confirmRestoreOf(entry->backupDate))
        return code(ExitStatus::Canceled);
    if (!alone) {
        // Its signal handling goes first: an interrupt ends the wait, as it does for a backup.
        session.reset();
        return handOver(request, entry->backupFolder);
    }
    if (remove)
        return deleteBackup(session->catalogue(), *row);
    if (mark)
        return markKept(session->catalogue(), *row, request.kind == CommandRequest::Kind::Pin);
    if (preview)
        return showRestorePreview(entry->backupFolder, iCloudFolder());
    return session->runRestore(*entry);
}

} // namespace stashwell
