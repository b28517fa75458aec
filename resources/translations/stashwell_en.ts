<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="en">
<context>
    <name>Default</name>
    <message>
        <source>button_ok</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>button_cancel</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>button_yes</source>
        <translation>Yes</translation>
    </message>
    <message>
        <source>button_no</source>
        <translation>No</translation>
    </message>
    <message>
        <source>button_open</source>
        <translation>Open</translation>
    </message>
    <message>
        <source>button_dont_show</source>
        <translation>Don’t show this again</translation>
    </message>
    <message>
        <source>button_dont_ask</source>
        <translation>Don’t ask again</translation>
    </message>
    <message>
        <source>openPanelTitle</source>
        <translation>Choose your home folder so that Stashwell can reach your iCloud documents</translation>
    </message>
    <message>
        <source>alertiCloudIsBeingBackedUpMsg</source>
        <translation>A backup is in progress. Do you want to quit Stashwell anyway?</translation>
    </message>
    <message>
        <source>alertiCloudIsBeingBackedUpInfo</source>
        <translation>The backup is stopped and its unfinished copy is removed. Your earlier backups are kept.</translation>
    </message>
    <message>
        <source>alertiCloudIsBeingRestoredMsg</source>
        <translation>A restore is in progress. Do you want to quit Stashwell anyway?</translation>
    </message>
    <message>
        <source>alertiCloudIsBeingRestoredInfo</source>
        <translation>The restore is stopped and the iCloud documents folder stays only partly restored. You can restore the backup again later.</translation>
    </message>
    <message>
        <source>commandLineDescription</source>
        <translation>Backs up the iCloud documents folder into dated copies and restores it from one of them.</translation>
    </message>
    <message>
        <source>commandLineHelp</source>
        <translation>Shows this help and exits.</translation>
    </message>
    <message>
        <source>commandLineVersion</source>
        <translation>Shows the version and exits.</translation>
    </message>
    <message>
        <source>aboutDescription</source>
        <translation>Stashwell keeps dated backups of your iCloud documents folder and restores them on request.</translation>
    </message>
    <message>
        <source>menuItemTitleBackup</source>
        <translation>Backup of %1</translation>
    </message>
    <message>
        <source>menuItemTitleMainWindow</source>
        <translation>Stashwell</translation>
    </message>
    <message>
        <source>trayShowMainWindow</source>
        <translation>Show Stashwell</translation>
    </message>
    <message>
        <source>trayQuit</source>
        <translation>Quit Stashwell</translation>
    </message>
    <message>
        <source>labelCurrentlyIniCloud</source>
        <translation>Currently in iCloud</translation>
    </message>
    <message>
        <source>labeliCloudFolderNotFound</source>
        <translation>Folder not found</translation>
    </message>
    <message>
        <source>formatStringiCloudFolderLookedFor</source>
        <translation>The iCloud documents folder is looked for at %1</translation>
    </message>
    <message>
        <source>labelAllYourBackups</source>
        <translation>All your backups</translation>
    </message>
    <message>
        <source>labelLastBackup</source>
        <translation>Last backup</translation>
    </message>
    <message>
        <source>labelLastBackupDateNever</source>
        <translation>never</translation>
    </message>
    <message>
        <source>tableColumnTitleDate</source>
        <translation>Date</translation>
    </message>
    <message>
        <source>tableColumnTitleSize</source>
        <translation>Size</translation>
    </message>
    <message>
        <source>tableColumnTitleAddedOnDisk</source>
        <translation>Adds on disk</translation>
    </message>
    <message>
        <source>placeholderBackupTable</source>
        <translation>No backups yet. Press “Back Up” to make the first one.</translation>
    </message>
    <message>
        <source>btnTitleBackUp</source>
        <translation>Back Up</translation>
    </message>
    <message>
        <source>btnTitleBackUpNow</source>
        <translation>Back Up Now</translation>
    </message>
    <message>
        <source>btnTitleRestore</source>
        <translation>Restore</translation>
    </message>
    <message>
        <source>btnTitleDelete</source>
        <translation>Delete</translation>
    </message>
    <message>
        <source>titleShowInFinder</source>
        <translation>Show in File Manager</translation>
    </message>
    <message>
        <source>contextMenuItemTitleGetInfo</source>
        <translation>Show Info</translation>
    </message>
    <message numerus="yes">
        <source>formatStringByteCount</source>
        <translation>
            <numerusform>%n byte</numerusform>
            <numerusform>%n bytes</numerusform>
        </translation>
    </message>
    <message>
        <source>tooltipBackupRow</source>
        <translation>%1
Folder: %2</translation>
    </message>
    <message>
        <source>tooltipBackUpButton</source>
        <translation>Make a new backup of the iCloud documents folder</translation>
    </message>
    <message>
        <source>tooltipRestoreButton</source>
        <translation>Bring the iCloud documents folder back to the state of the selected backup</translation>
    </message>
    <message>
        <source>tooltipDeleteButton</source>
        <translation>Delete the selected backup and its folder from the disk</translation>
    </message>
    <message>
        <source>tooltipShowInFileManagerButton</source>
        <translation>Show the selected backup’s folder in the file manager</translation>
    </message>
    <message>
        <source>tooltipShowBackupInFileManagerButton</source>
        <translation>Show this backup’s folder in the file manager</translation>
    </message>
    <message>
        <source>tooltipQuitAppsCancelButton</source>
        <translation>Stop waiting: the backup or restore does not start</translation>
    </message>
    <message>
        <source>tooltipQuitAppsBackUpButton</source>
        <translation>Back up now without waiting for the applications to quit</translation>
    </message>
    <message>
        <source>tooltipQuitAppsRestoreButton</source>
        <translation>Restore now without waiting for the applications to quit</translation>
    </message>
    <message>
        <source>tooltipCancelBackUpButton</source>
        <translation>Stop the backup and remove its unfinished copy</translation>
    </message>
    <message>
        <source>tooltipCancelRestoreButton</source>
        <translation>Stop the restore; the iCloud documents folder stays partly restored</translation>
    </message>
    <message>
        <source>accessibleNameBackupsTable</source>
        <translation>Backups</translation>
    </message>
    <message>
        <source>accessibleNameBackupContentTable</source>
        <translation>Contents of the backup</translation>
    </message>
    <message>
        <source>accessibleNameAppsToQuitTable</source>
        <translation>Applications to quit</translation>
    </message>
    <message>
        <source>accessibleNameBackUpProgress</source>
        <translation>Backup progress</translation>
    </message>
    <message>
        <source>accessibleNameRestoreProgress</source>
        <translation>Restore progress</translation>
    </message>
    <message>
        <source>alertDeleteBackupMessage</source>
        <translation>Do you want to delete the selected backup?</translation>
    </message>
    <message>
        <source>alertDeleteBackupInformativeText</source>
        <translation>The backup of %1, its folder and everything in it, is removed from the disk. This cannot be undone.</translation>
    </message>
    <message>
        <source>containerNameiCloudDrive</source>
        <translation>iCloud Drive</translation>
    </message>
    <message>
        <source>noticeActionShow</source>
        <translation>Show</translation>
    </message>
    <message>
        <source>noticeActionDetails</source>
        <translation>Details</translation>
    </message>
    <message>
        <source>alertRestoreWarningMessage</source>
        <translation>Do you want to restore the selected backup?</translation>
    </message>
    <message>
        <source>alertContinueInformativeText</source>
        <translation>The iCloud documents folder is brought back to the state of this backup: items that the backup does not hold are removed from it.</translation>
    </message>
    <message>
        <source>alertBadDirectoryWarningMessage</source>
        <translation>Stashwell has no access to your home folder.</translation>
    </message>
    <message>
        <source>alertBadDirectoryInformativeText</source>
        <translation>The iCloud documents folder lies in your home folder. Try again and choose your home folder itself, not another folder.</translation>
    </message>
    <message>
        <source>alertNoBackupSelectedWarningMessage</source>
        <translation>No backup is selected.</translation>
    </message>
    <message>
        <source>alertNoBackupSelectedInformativeText</source>
        <translation>Select a backup in the list and try again.</translation>
    </message>
    <message>
        <source>alertNotAvailableiCloudWarningMessage</source>
        <translation>The iCloud documents folder was not found.</translation>
    </message>
    <message>
        <source>alertNotAvailableiCloudInYosemiteWarningMessage</source>
        <translation>The iCloud Drive documents folder was not found.</translation>
    </message>
    <message>
        <source>alertNotAvailableiCloudInformativeText</source>
        <translation>Stashwell looks for it at ~/Library/Mobile Documents.</translation>
    </message>
    <message>
        <source>alertiCloudDriveRequiredMessage</source>
        <translation>Stashwell needs iCloud Drive: the folder “com~apple~CloudDocs” was not found in ~/Library/Mobile Documents.</translation>
    </message>
    <message>
        <source>alertNotEnoughDiskSpaceWarningMessage</source>
        <translation>There is not enough free disk space.</translation>
    </message>
    <message>
        <source>alertNotEnoughDiskSpaceToBackUpInfo</source>
        <translation>The disk that holds your backups has less free space than the iCloud documents folder needs. Free some space, for example by deleting old backups, and try again.</translation>
    </message>
    <message>
        <source>alertNotEnoughDiskSpaceToRestoreInfo</source>
        <translation>The disk that holds the iCloud documents folder has less free space than the restore needs. Free some space and try again.</translation>
    </message>
    <message>
        <source>alertBackupFolderNotCreatedMessage</source>
        <translation>The backup folder could not be created.</translation>
    </message>
    <message>
        <source>alertBackupFolderNotCreatedInformativeText</source>
        <translation>Stashwell could not make the folder %1: %2. Check that the folder that holds your backups is a folder you may write to and try again.</translation>
    </message>
    <message>
        <source>alertBackupsOverlapiCloudMessage</source>
        <translation>Backups cannot be kept inside the iCloud documents folder, nor in a folder that holds it.</translation>
    </message>
    <message>
        <source>alertBackupsOverlapiCloudInformativeText</source>
        <translation>%1 and the iCloud documents folder %2 overlap: each backup would copy the earlier ones into itself, and a restore would remove what it copies back. Nothing was changed. Keep your backups in a folder apart from it (Stashwell keeps them in $XDG_DATA_HOME/Stashwell, by default ~/.local/share/Stashwell).</translation>
    </message>
    <message>
        <source>alertBackupNotWrittenMessage</source>
        <translation>The backup could not be written to the disk.</translation>
    </message>
    <message>
        <source>alertBackupDiskGoneMessage</source>
        <translation>The backup disk went away during the backup</translation>
    </message>
    <message>
        <source>alertBackupDiskGoneInformativeText</source>
        <translation>The backup stopped and is not in the list; your iCloud folder was not changed. What it had copied is removed from the disk when the disk is connected again and Stashwell starts or backs up. (%1)</translation>
    </message>
    <message>
        <source>alertRestoreDiskGoneMessage</source>
        <translation>The backup disk went away during the restore</translation>
    </message>
    <message>
        <source>alertRestoreDiskGoneBeforeCopyInformativeText</source>
        <translation>The restore stopped before it copied anything back, and nothing more was removed from your iCloud folder. Connect the disk again and restore once more. (%1)</translation>
    </message>
    <message>
        <source>alertRestoreDiskGoneInformativeText</source>
        <translation>The restore stopped after %1 of %2 files had been copied back; nothing was removed from your iCloud folder after the disk went. Connect the disk again and restore once more. (%3)</translation>
    </message>
    <message>
        <source>alertBackupNotWrittenInformativeText</source>
        <translation>%1. The incomplete backup was removed and is not in the list. Check the disk that holds your backups and try again.</translation>
    </message>
    <message>
        <source>alertRestoreNotWrittenMessage</source>
        <translation>The restore could not write to the iCloud documents folder and stopped.</translation>
    </message>
    <message>
        <source>alertRestoreNotWrittenInformativeText</source>
        <translation>%1. The folder holds only part of the backup now. Check the disk that holds it and restore again.</translation>
    </message>
    <message>
        <source>alertBackupsFoundAgainMessage</source>
        <translation>Backups were found again.</translation>
    </message>
    <message>
        <source>alertBackupsFoundAgainInformativeText</source>
        <translation>%1 complete backups were in the backup folder but missing from the list of backups. They have been added to the list.</translation>
    </message>
    <message>
        <source>alertBackupNotFoundMessage</source>
        <translation>The backup folder was not found.</translation>
    </message>
    <message>
        <source>alertBackupNotFoundInformativeText</source>
        <translation>It may have been moved or deleted outside Stashwell. You can remove the backup from the list with “Delete”.</translation>
    </message>
    <message numerus="yes">
        <source>alertFilesNotCopiedMessage</source>
        <translation>
            <numerusform>%n file could not be copied.</numerusform>
            <numerusform>%n files could not be copied.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>alertFoldersNotReadMessage</source>
        <translation>
            <numerusform>%n folder could not be read; what it holds is missing from the copy.</numerusform>
            <numerusform>%n folders could not be read; what they hold is missing from the copy.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>alertItemsLeftInPlaceMessage</source>
        <translation>
            <numerusform>%n item could not be replaced or removed and was left as it is.</numerusform>
            <numerusform>%n items could not be replaced or removed and were left as they are.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>alertAttributesNotKeptMessage</source>
        <translation>
            <numerusform>%n item was copied without some of its extended attributes or access rights (ACLs), which the destination does not hold.</numerusform>
            <numerusform>%n items were copied without some of their extended attributes or access rights (ACLs), which the destination does not hold.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>alertLinksNotKeptMessage</source>
        <translation>
            <numerusform>%n symbolic link was left out: the backup disk holds no links.</numerusform>
            <numerusform>%n symbolic links were left out: the backup disk holds no links.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>alertTwinsNotKeptMessage</source>
        <translation>
            <numerusform>%n item was left out: the backup disk holds its name as one with another name in the same folder that differs only in case.</numerusform>
            <numerusform>%n items were left out: the backup disk holds their names as one with other names in the same folder that differ only in case.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>alertNamesRefusedMessage</source>
        <translation>
            <numerusform>%n item was left out: the backup disk does not take its name (a character such as : or ?, a dot or space at the end, or its length).</numerusform>
            <numerusform>%n items were left out: the backup disk does not take their names (a character such as : or ?, a dot or space at the end, or their length).</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>alertFilesTooLargeMessage</source>
        <translation>
            <numerusform>%n file was left out: it is larger than the backup disk takes.</numerusform>
            <numerusform>%n files were left out: they are larger than the backup disk takes.</numerusform>
        </translation>
    </message>
    <message>
        <source>alertFilesNotCopiedInformativeText</source>
        <translation>The first of them:
%1

All of them are listed in the system log.</translation>
    </message>
    <message>
        <source>alertSettingsNotSavedMessage</source>
        <translation>The list of backups could not be saved.</translation>
    </message>
    <message>
        <source>alertSettingsNotSavedInformativeText</source>
        <translation>Stashwell could not write %1. Check that the folder is writable and that the disk is not full.</translation>
    </message>
    <message>
        <source>alertBackupNotRemovedMessage</source>
        <translation>The backup could not be removed.</translation>
    </message>
    <message>
        <source>alertBackupNotRemovedInformativeText</source>
        <translation>Stashwell could not remove everything in %1 (%2). The backup stays in the list; what could be removed is gone, so it may no longer be complete.</translation>
    </message>
    <message>
        <source>alertSettingsCorruptMessage</source>
        <translation>The settings file could not be read.</translation>
    </message>
    <message>
        <source>alertSettingsCorruptInformativeText</source>
        <translation>It was kept as %1 and Stashwell starts with empty settings.</translation>
    </message>
    <message>
        <source>windowTitleOperationBackUp</source>
        <translation>Backing Up iCloud Documents</translation>
    </message>
    <message>
        <source>windowTitleOperationRestore</source>
        <translation>Restoring iCloud Documents</translation>
    </message>
    <message>
        <source>operationPreparingToCopyItems</source>
        <translation>Preparing to copy…</translation>
    </message>
    <message>
        <source>operationCopyingDataFromiCloud</source>
        <translation>Copying data from iCloud…</translation>
    </message>
    <message>
        <source>operationRestoringDataToiCloud</source>
        <translation>Copying data back to iCloud…</translation>
    </message>
    <message>
        <source>operationCanceling</source>
        <translation>Canceling…</translation>
    </message>
    <message>
        <source>windowTitleCloseAppsBeforeBackUp</source>
        <translation>Quit Applications Before Backing Up</translation>
    </message>
    <message>
        <source>windowTitleCloseAppsBeforeRestore</source>
        <translation>Quit Applications Before Restoring</translation>
    </message>
    <message>
        <source>formatStringCloseApps</source>
        <translation>The applications listed below use iCloud. Please quit them: Stashwell goes on by itself as soon as they have quit, or press “%1” once you have quit them.</translation>
    </message>
    <message>
        <source>windowTitleBackupInfo</source>
        <translation>Backup Info</translation>
    </message>
    <message>
        <source>labelBackupContent</source>
        <translation>Contents</translation>
    </message>
    <message>
        <source>tableColumnTitleApplication</source>
        <translation>Application</translation>
    </message>
    <message>
        <source>formatStringBackupContent</source>
        <translation>%1 application folders, %2 files</translation>
    </message>
    <message>
        <source>windowTitlePreferences</source>
        <translation>Preferences</translation>
    </message>
    <message>
        <source>preferencesBackUpAutomatically</source>
        <translation>Back up &amp;automatically:</translation>
    </message>
    <message>
        <source>preferencesOnlyOnACPower</source>
        <translation>Only on AC &amp;power</translation>
    </message>
    <message>
        <source>preferencesOnlyOnACPowerToolTip</source>
        <translation>A scheduled backup that falls due while the computer runs on battery is skipped; the next one runs once it is plugged in.</translation>
    </message>
    <message>
        <source>preferencesIntervalOff</source>
        <translation>Off</translation>
    </message>
    <message>
        <source>preferencesIntervalHourly</source>
        <translation>Every hour</translation>
    </message>
    <message>
        <source>preferencesIntervalDaily</source>
        <translation>Every day</translation>
    </message>
    <message>
        <source>preferencesIntervalWeekly</source>
        <translation>Every week</translation>
    </message>
    <message>
        <source>preferencesSchedulingUnavailable</source>
        <translation>Scheduled backups need a running systemd user session, and none is running here.</translation>
    </message>
    <message>
        <source>preferencesSchedulingUnavailableDetail</source>
        <translation>systemctl --user said: %1</translation>
    </message>
    <message>
        <source>preferencesScheduleNotChanged</source>
        <translation>The schedule could not be changed: %1</translation>
    </message>
    <message>
        <source>preferencesProgramPathNotScheduled</source>
        <translation>systemd starts a program only by an absolute path without quotes, backslashes and control characters such as a line break, and Stashwell is at %1. Move it to a folder whose path has none of these, then choose again.</translation>
    </message>
    <message>
        <source>preferencesKeep</source>
        <translation>&amp;Keep:</translation>
    </message>
    <message>
        <source>preferencesKeepAll</source>
        <translation>All backups</translation>
    </message>
    <message>
        <source>preferencesKeepThinOut</source>
        <translation>Thin out</translation>
    </message>
    <message>
        <source>preferencesKeepThinOutToolTip</source>
        <translation>Thin out: every backup of the last 24 hours, the newest of each day for the last 30 days and the newest of each week before that. The newest backup is always kept.</translation>
    </message>
    <message>
        <source>preferencesDeleteOldest</source>
        <translation>&amp;Delete the oldest backups when the backup disk runs low</translation>
    </message>
    <message>
        <source>commandLineNoLink</source>
        <translation>With --back-up: copies every file, sharing none with an earlier backup.</translation>
    </message>
    <message>
        <source>preferencesShareUnchanged</source>
        <translation>&amp;Share unchanged files between backups</translation>
    </message>
    <message>
        <source>preferencesShareUnchangedToolTip</source>
        <translation>A file unchanged since the previous backup is stored once for both. Do not edit files inside a backup: the change would reach every backup that shares them.</translation>
    </message>
    <message>
        <source>preferencesShareUnchangedNotAvailable</source>
        <translation>The backup disk holds no hard links (an exFAT or FAT drive, say): every backup there is a full copy of every file, and shares none.</translation>
    </message>
    <message>
        <source>inspectorSharedFilesNote</source>
        <translation>Backups share the files that did not change between them. Do not edit files inside a backup: the change would reach every backup that shares them.</translation>
    </message>
    <message>
        <source>inspectorAddedOnDisk</source>
        <translation>Adds %1 on the disk: its folders and the files it shares with no other backup.</translation>
    </message>
    <message>
        <source>preferencesGigabytesFree</source>
        <translation>GB</translation>
    </message>
    <message>
        <source>preferencesMinimumFree</source>
        <translation>&amp;Free space to keep:</translation>
    </message>
    <message>
        <source>labelLastScheduledBackup</source>
        <translation>Last scheduled backup: %1</translation>
    </message>
    <message>
        <source>commandLineBackUp</source>
        <translation>Makes one backup of the iCloud documents folder.</translation>
    </message>
    <message>
        <source>commandLineWait</source>
        <translation>With --back-up: waits up to &lt;seconds&gt; for applications that use iCloud to quit (default 0).</translation>
    </message>
    <message>
        <source>commandLineSeconds</source>
        <translation>seconds</translation>
    </message>
    <message>
        <source>commandLineScheduled</source>
        <translation>With --back-up: a run of the schedule (waits up to 10 minutes, ends with a notification).</translation>
    </message>
    <message>
        <source>commandLineList</source>
        <translation>Lists the backups, oldest first: date (local time), size, folder.</translation>
    </message>
    <message>
        <source>commandLineJson</source>
        <translation>With --list: the list as JSON, each date in UTC (ISO 8601, such as 2026-12-18T13:07:09Z).</translation>
    </message>
    <message>
        <source>commandLineRestore</source>
        <translation>Restores the iCloud documents folder from the backup of that date, as --list shows it (local time, YYYY-MM-DD HH:MM:SS) or --list --json (UTC, ISO 8601), or of that folder (its name or path).</translation>
    </message>
    <message>
        <source>commandLineDateOrFolder</source>
        <translation>date-or-folder</translation>
    </message>
    <message>
        <source>commandLineDryRun</source>
        <translation>With --restore: says what would be removed and copied, and changes nothing.</translation>
    </message>
    <message>
        <source>commandLineYes</source>
        <translation>With --restore or --delete: goes ahead without asking.</translation>
    </message>
    <message>
        <source>commandLineOnly</source>
        <translation>With --restore: restores only the items named, one or more paths relative to the iCloud documents folder or absolute inside it; each is made as the backup holds it, and nothing else is changed.</translation>
    </message>
    <message>
        <source>commandLinePaths</source>
        <translation>path</translation>
    </message>
    <message>
        <source>commandLineTo</source>
        <translation>With --restore --only: copies the items into this folder instead of their place; nothing there is removed, and a name it holds already gets "(restored DATE)".</translation>
    </message>
    <message>
        <source>commandLineFolder</source>
        <translation>directory</translation>
    </message>
    <message>
        <source>commandLineDelete</source>
        <translation>Deletes the backup of that date or folder (named as for --restore), after asking.</translation>
    </message>
    <message>
        <source>exitStatusHeading</source>
        <translation>Exit codes:</translation>
    </message>
    <message>
        <source>exitDone</source>
        <translation>done</translation>
    </message>
    <message>
        <source>exitFailed</source>
        <translation>failed for another reason (see the message)</translation>
    </message>
    <message>
        <source>exitUsage</source>
        <translation>the command line is wrong</translation>
    </message>
    <message>
        <source>exitICloudFolderMissing</source>
        <translation>the iCloud documents folder is missing</translation>
    </message>
    <message>
        <source>exitNotEnoughSpace</source>
        <translation>not enough space</translation>
    </message>
    <message>
        <source>exitApplicationsRunning</source>
        <translation>applications that use iCloud are still running</translation>
    </message>
    <message>
        <source>exitFilesNotCopied</source>
        <translation>done, but some items could not be copied (the backup is recorded)</translation>
    </message>
    <message>
        <source>exitNotWritten</source>
        <translation>the backup or the restore could not be written</translation>
    </message>
    <message>
        <source>exitCanceled</source>
        <translation>canceled (an unfinished backup is removed)</translation>
    </message>
    <message>
        <source>exitBackupNotFound</source>
        <translation>no such backup</translation>
    </message>
    <message>
        <source>exitBackupDiskNotConnected</source>
        <translation>the backup disk is not connected, or went away during the run</translation>
    </message>
    <message>
        <source>exitBusy</source>
        <translation>another backup or restore is running</translation>
    </message>
    <message>
        <source>exitItemNotInBackup</source>
        <translation>a path asked for is in no backup (or not in the one named)</translation>
    </message>
    <message>
        <source>cliWaitingForApplications</source>
        <translation>Waiting for these applications that use iCloud to quit: %1</translation>
    </message>
    <message>
        <source>cliApplicationsStillRunning</source>
        <translation>These applications that use iCloud are still running: %1. Quit them and try again.</translation>
    </message>
    <message>
        <source>cliRestoreNeedsYes</source>
        <translation>There is no terminal to ask on: give --yes to restore.</translation>
    </message>
    <message>
        <source>cliConfirmRestore</source>
        <translation>Restore the iCloud documents folder from the backup of %1? What the backup does not hold is removed from it. [y/N]</translation>
    </message>
    <message>
        <source>cliYesAnswer</source>
        <translation>y</translation>
    </message>
    <message>
        <source>cliProgress</source>
        <translation>Copying: %1 of %2 files, %3 of %4</translation>
    </message>
    <message>
        <source>cliNoSuchBackup</source>
        <translation>No backup matches “%1”; --list shows them.</translation>
    </message>
    <message>
        <source>cliSeveralBackups</source>
        <translation>Several backups match “%1”; name its folder.</translation>
    </message>
    <message>
        <source>cliBackupDeleted</source>
        <translation>The backup of %1 (%2) was deleted.</translation>
    </message>
    <message>
        <source>cliBusy</source>
        <translation>Another backup or restore is running; try again when it has ended.</translation>
    </message>
    <message>
        <source>cliBusyUseWindow</source>
        <translation>Stashwell is open: restore or delete a backup in its window, or quit it first.</translation>
    </message>
    <message>
        <source>cliDeleteNeedsYes</source>
        <translation>There is no terminal to ask on: give --yes to delete.</translation>
    </message>
    <message>
        <source>cliConfirmDelete</source>
        <translation>Delete the backup of %1 (%2)? [y/N]</translation>
    </message>
    <message>
        <source>cliWaitNotSeconds</source>
        <translation>--wait takes a whole number of seconds, not “%1”.</translation>
    </message>
    <message>
        <source>cliOptionGoesWith</source>
        <translation>%1 goes only with: %2.</translation>
    </message>
    <message>
        <source>cliTwoCommands</source>
        <translation>Give one command at a time, not both %1 and %2.</translation>
    </message>
    <message>
        <source>cliOptionNeedsValue</source>
        <translation>%1 needs a value.</translation>
    </message>
    <message>
        <source>cliOptionTakesNoValue</source>
        <translation>%1 takes no value: “%2”.</translation>
    </message>
    <message>
        <source>cliUnexpectedArgument</source>
        <translation>Unexpected argument “%1”; --help lists the options.</translation>
    </message>
    <message>
        <source>cliUnknownOption</source>
        <translation>Unknown option “%1”; --help lists the options.</translation>
    </message>
    <message>
        <source>cliInstanceOtherVersion</source>
        <translation>The open Stashwell window is of another version and did not take the command; quit it and run the command again.</translation>
    </message>
    <message>
        <source>cliInstanceSilent</source>
        <translation>Stashwell’s window has not answered for %1 seconds; the command gives up. The window may still carry it out.</translation>
    </message>
    <message>
        <source>instanceNotPrivate</source>
        <translation>Stashwell does not start: %1 is not yours alone (another user owns it, others may write to it, or it is a link), so another user could answer in its place. Remove it, or make it yours with no access for others.</translation>
    </message>
    <message>
        <source>instanceOfAnotherUser</source>
        <translation>Stashwell does not hand the command over: the program that answers at %1 runs as another user.</translation>
    </message>
    <message>
        <source>instanceLockNotMade</source>
        <translation>Stashwell does not start: its lock file %1 cannot be made: %2.</translation>
    </message>
    <message numerus="yes">
        <source>noticeBackupsThinnedOut</source>
        <translation>
            <numerusform>%n old backup was deleted by the keeping rule: %1</numerusform>
            <numerusform>%n old backups were deleted by the keeping rule: %1</numerusform>
        </translation>
    </message>
    <message>
        <source>noticeBackupDiskLow</source>
        <translation>The disk that holds your backups is low on space: %1 free, less than the %2 to keep free.</translation>
    </message>
    <message>
        <source>noticeBackupDiskLowNoneDeleted</source>
        <translation>Deleting the old backups that may be deleted would free only %1, so none was deleted.</translation>
    </message>
    <message>
        <source>alertBackupDiskLowMessage</source>
        <translation>The disk that holds your backups is low on space.</translation>
    </message>
    <message>
        <source>alertBackupDiskLowInformativeText</source>
        <translation>Free some space on it, or lower the free space to keep in Preferences.</translation>
    </message>
    <message>
        <source>operationTidyingOldBackups</source>
        <translation>Tidying up old backups…</translation>
    </message>
    <message>
        <source>tableCellDeleting</source>
        <translation>Deleting…</translation>
    </message>
    <message>
        <source>noticeBackupDone</source>
        <translation>Backup finished</translation>
    </message>
    <message>
        <source>noticeBackupOverdue</source>
        <translation>Backups are overdue</translation>
    </message>
    <message numerus="yes">
        <source>noticeBackupOverdueBody</source>
        <translation>
            <numerusform>No backup has been made for %n day although backups are scheduled. The Stashwell window shows how the last scheduled backup ended.</numerusform>
            <numerusform>No backup has been made for %n days although backups are scheduled. The Stashwell window shows how the last scheduled backup ended.</numerusform>
        </translation>
    </message>
    <message>
        <source>noticeBackupDoneBody</source>
        <translation>%1 backed up into %2.</translation>
    </message>
    <message>
        <source>noticeRestoreDone</source>
        <translation>Restore finished</translation>
    </message>
    <message>
        <source>noticeRestoreDoneBody</source>
        <translation>The iCloud documents folder was restored from the backup.</translation>
    </message>
    <message>
        <source>noticeBackupProblems</source>
        <translation>Backup finished with problems</translation>
    </message>
    <message>
        <source>noticeRestoreProblems</source>
        <translation>Restore finished with problems</translation>
    </message>
    <message>
        <source>noticeBackupCanceled</source>
        <translation>Backup canceled</translation>
    </message>
    <message>
        <source>noticeRestoreCanceled</source>
        <translation>Restore canceled</translation>
    </message>
    <message>
        <source>noticeBackupCanceledBody</source>
        <translation>Nothing of the unfinished backup was kept.</translation>
    </message>
    <message>
        <source>noticeRestoreCanceledBody</source>
        <translation>The restore stopped part-way; restore again to finish it.</translation>
    </message>
    <message>
        <source>noticeBackupFailed</source>
        <translation>Backup failed</translation>
    </message>
    <message>
        <source>noticeRestoreFailed</source>
        <translation>Restore failed</translation>
    </message>
    <message numerus="yes">
        <source>cliWouldRemove</source>
        <translation>
            <numerusform>%n item would be removed from the iCloud documents folder:</numerusform>
            <numerusform>%n items would be removed from the iCloud documents folder:</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>cliWouldCopy</source>
        <translation>
            <numerusform>%n file (%1) would be copied back.</numerusform>
            <numerusform>%n files (%1) would be copied back.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>cliWouldCopyInto</source>
        <translation>
            <numerusform>%n file (%1) would be copied into %2:</numerusform>
            <numerusform>%n files (%1) would be copied into %2:</numerusform>
        </translation>
    </message>
    <message>
        <source>alertRestorePreviewInformativeText</source>
        <translation>The iCloud documents folder is brought back to the state of the backup of %1:</translation>
    </message>
    <message>
        <source>alertRestoreNothingChangesInformativeText</source>
        <translation>The iCloud documents folder already holds what the backup of %1 holds: nothing would change.</translation>
    </message>
    <message numerus="yes">
        <source>alertRestoreItemsRemoved</source>
        <translation>
            <numerusform>%n item will be removed from the iCloud documents folder.</numerusform>
            <numerusform>%n items will be removed from the iCloud documents folder.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>alertRestoreFilesCopied</source>
        <translation>
            <numerusform>%n file (%1) will be copied back, replacements included.</numerusform>
            <numerusform>%n files (%1) will be copied back, replacements included.</numerusform>
        </translation>
    </message>
    <message>
        <source>alertRestoreDetailsRemoved</source>
        <translation>Removed from the iCloud documents folder:</translation>
    </message>
    <message>
        <source>alertRestoreDetailsCopied</source>
        <translation>Copied back from the backup:</translation>
    </message>
    <message numerus="yes">
        <source>alertRestoreDetailsMore</source>
        <translation>
            <numerusform>… and %n more</numerusform>
            <numerusform>… and %n more</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>alertRestoreHiddenLeft</source>
        <translation>
            <numerusform>%n hidden item differs from the backup and will be left as it is.</numerusform>
            <numerusform>%n hidden items differ from the backup and will be left as they are.</numerusform>
        </translation>
    </message>
    <message>
        <source>alertRestoreDetailsHidden</source>
        <translation>Hidden items left as they are although they differ from the backup (names that begin with a dot, and what folders with such names hold):</translation>
    </message>
    <message numerus="yes">
        <source>noticeRestoreHiddenLeft</source>
        <translation>
            <numerusform>%n hidden item differs from the backup and was left as it is.</numerusform>
            <numerusform>%n hidden items differ from the backup and were left as they are.</numerusform>
        </translation>
    </message>
    <message>
        <source>alertRestoreHiddenLeftInformativeText</source>
        <translation>Everything else was restored. A restore never removes or replaces items whose names begin with a dot, or what folders with such names hold; it only copies back what is missing there. The details name the first of them.</translation>
    </message>
    <message numerus="yes">
        <source>cliWouldLeaveHidden</source>
        <translation>
            <numerusform>%n hidden item differs from the backup and would be left as it is:</numerusform>
            <numerusform>%n hidden items differ from the backup and would be left as they are:</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>operationProgressFiles</source>
        <translation>
            <numerusform>%1 of %n file</numerusform>
            <numerusform>%1 of %n files</numerusform>
        </translation>
    </message>
    <message>
        <source>operationProgressBytes</source>
        <translation>%1 of %2</translation>
    </message>
    <message numerus="yes">
        <source>operationTimeLeftSeconds</source>
        <translation>
            <numerusform>About %n second left</numerusform>
            <numerusform>About %n seconds left</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>operationTimeLeftMinutes</source>
        <translation>
            <numerusform>About %n minute left</numerusform>
            <numerusform>About %n minutes left</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>operationTimeLeftHours</source>
        <translation>
            <numerusform>About %n hour left</numerusform>
            <numerusform>About %n hours left</numerusform>
        </translation>
    </message>
    <message>
        <source>alertItemNotInBackupMessage</source>
        <translation>The backup does not hold this item.</translation>
    </message>
    <message>
        <source>alertItemNotInBackupInformativeText</source>
        <translation>%1 is not in the backup of %2. Nothing was changed.</translation>
    </message>
    <message>
        <source>alertRestoreTargetRefusedMessage</source>
        <translation>The items cannot be restored into this folder.</translation>
    </message>
    <message>
        <source>alertRestoreTargetRefusedInformativeText</source>
        <translation>%1 is not an existing folder, or it lies inside the backups or holds them. Choose a folder apart from the backups.</translation>
    </message>
    <message>
        <source>alertItemRestoreConfirmationMessage</source>
        <translation>Restore the chosen items from the backup of %1?</translation>
    </message>
    <message>
        <source>alertItemRestoreConfirmationInformativeText</source>
        <translation>Each item is made as the backup holds it; a chosen folder with everything in it. Nothing else in the iCloud documents folder is changed.</translation>
    </message>
    <message>
        <source>cliConfirmItemRestore</source>
        <translation>Restore %1 from the backup of %2 into the iCloud documents folder? What the backup does not hold inside a chosen folder is removed from it. [y/N]</translation>
    </message>
    <message>
        <source>cliItemPathParentStep</source>
        <translation>The path %1 has a ".." step; give the path of an item below the iCloud documents folder.</translation>
    </message>
    <message>
        <source>cliItemPathOutside</source>
        <translation>The path %1 is not inside the iCloud documents folder %2.</translation>
    </message>
    <message>
        <source>cliItemPathEmpty</source>
        <translation>The path %1 names the iCloud documents folder itself; restore the whole folder without --only.</translation>
    </message>
    <message>
        <source>btnTitleBrowse</source>
        <translation>Browse…</translation>
    </message>
    <message>
        <source>tooltipBrowseBackupButton</source>
        <translation>Look through the backup's folders and files and restore some of them</translation>
    </message>
    <message>
        <source>windowTitleBrowseBackup</source>
        <translation>Backup of %1</translation>
    </message>
    <message>
        <source>placeholderBrowserFilter</source>
        <translation>Filter the names listed</translation>
    </message>
    <message>
        <source>browserColumnName</source>
        <translation>Name</translation>
    </message>
    <message>
        <source>browserColumnModified</source>
        <translation>Modified</translation>
    </message>
    <message>
        <source>accessibleNameBrowserTree</source>
        <translation>Folders and files of the backup</translation>
    </message>
    <message>
        <source>btnTitleRestoreTo</source>
        <translation>Restore to…</translation>
    </message>
    <message>
        <source>btnTitleOpen</source>
        <translation>Open</translation>
    </message>
    <message>
        <source>tooltipBrowserRestore</source>
        <translation>Put the selected items back in their place in the iCloud documents folder, as the backup holds them</translation>
    </message>
    <message>
        <source>tooltipBrowserRestoreTo</source>
        <translation>Copy the selected items into a folder you choose; nothing there is removed or overwritten</translation>
    </message>
    <message>
        <source>tooltipBrowserOpen</source>
        <translation>Open a read-only copy of the selected files</translation>
    </message>
    <message>
        <source>menuItemVersions</source>
        <translation>Versions…</translation>
    </message>
    <message>
        <source>openPanelTitleRestoreTo</source>
        <translation>Choose the folder to restore the items into</translation>
    </message>
    <message>
        <source>alertItemNotOpenedMessage</source>
        <translation>The file could not be opened.</translation>
    </message>
    <message>
        <source>alertItemNotOpenedInformativeText</source>
        <translation>%1 could not be copied for opening: %2</translation>
    </message>
    <message>
        <source>restoredNameMark</source>
        <translation>restored %1</translation>
    </message>
    <message>
        <source>alertBackupDiskNotConnectedMessage</source>
        <translation>The backup disk %1 is not connected.</translation>
    </message>
    <message>
        <source>alertBackupDiskNotConnectedInformativeText</source>
        <translation>Connect the disk and try again. Nothing was changed.</translation>
    </message>
    <message>
        <source>tableCellNotConnected</source>
        <translation>on %1, not connected</translation>
    </message>
    <message>
        <source>commandLineBackupFolder</source>
        <translation>With --back-up, --list, --restore or --delete: makes, lists and finds the backups in &lt;directory&gt;/Stashwell Backups (on a disk of your choice) in place of where Preferences puts them.</translation>
    </message>
    <message>
        <source>preferencesBackUpTo</source>
        <translation>Back &amp;up to:</translation>
    </message>
    <message>
        <source>preferencesBackUpToThisComputer</source>
        <translation>This computer</translation>
    </message>
    <message>
        <source>preferencesBackUpToOtherDisk</source>
        <translation>A folder on another disk…</translation>
    </message>
    <message>
        <source>preferencesBackupFolderOnDisk</source>
        <translation>%1 (on %2)</translation>
    </message>
    <message>
        <source>preferencesBackupFolderInICloud</source>
        <translation>That folder lies in the iCloud documents folder or holds it. Choose a folder outside it.</translation>
    </message>
    <message>
        <source>preferencesBackupFolderUnreadable</source>
        <translation>The disk of that folder could not be read. Choose another folder.</translation>
    </message>
    <message>
        <source>openPanelTitleBackupFolder</source>
        <translation>Choose the folder to back up to</translation>
    </message>
    <message>
        <source>labelLastScheduledBackupDiskAway</source>
        <translation>Last scheduled backup: %1 — the backup disk is not connected</translation>
    </message>
    <message numerus="yes">
        <source>noticeRestoreTrashed</source>
        <translation>
            <numerusform>%n item the restore removed or replaced is in the Trash.</numerusform>
            <numerusform>%n items the restore removed or replaced are in the Trash.</numerusform>
        </translation>
    </message>
    <message>
        <source>alertRestoreTrashedInformativeText</source>
        <translation>Everything was restored. Your file manager can put back from the Trash what the restore removed or replaced.</translation>
    </message>
    <message numerus="yes">
        <source>alertRestoreNotTrashable</source>
        <translation>
            <numerusform>%n item on %1 cannot go to the Trash there and would be removed for good.</numerusform>
            <numerusform>%n items on %1 cannot go to the Trash there and would be removed for good.</numerusform>
        </translation>
    </message>
    <message>
        <source>btnTitleRestoreRemovingForGood</source>
        <translation>Restore and Remove for Good</translation>
    </message>
    <message>
        <source>alertRestoreNotTrashableMessage</source>
        <translation>The restore did not start: the Trash cannot take everything it would remove or replace.</translation>
    </message>
    <message>
        <source>cliRestoreNotTrashableRefused</source>
        <translation>Nothing was restored: with --yes a restore never removes for good what the Trash cannot take. Restore without --yes to be asked, or turn off "Keep what a restore replaces in the Trash" in Preferences.</translation>
    </message>
    <message>
        <source>cliConfirmRestoreRemovingForGood</source>
        <translation>Restore the iCloud documents folder from the backup of %1, removing those items for good? [y/N]</translation>
    </message>
    <message>
        <source>preferencesKeepReplacedInTrash</source>
        <translation>Keep what a restore replaces in the &amp;Trash</translation>
    </message>
    <message>
        <source>preferencesKeepReplacedInTrashToolTip</source>
        <translation>What a restore removes from the iCloud documents folder or replaces there goes to the Trash, so that a restore from the wrong backup can be undone from the file manager.</translation>
    </message>
    <message>
        <source>contextMenuItemTitleKeep</source>
        <translation>Keep</translation>
    </message>
    <message>
        <source>tableCellKeptDate</source>
        <translation>%1 (Keep)</translation>
    </message>
    <message>
        <source>alertDeleteKeptBackupMessage</source>
        <translation>This backup is marked Keep.</translation>
    </message>
    <message>
        <source>alertDeleteKeptBackupInformativeText</source>
        <translation>The keeping rule never deletes the backup of %1. Delete it all the same?</translation>
    </message>
    <message>
        <source>cliBackupKept</source>
        <translation>The backup of %1 (%2) is marked Keep.</translation>
    </message>
    <message>
        <source>cliBackupNotKept</source>
        <translation>The backup of %1 (%2) is no longer marked Keep.</translation>
    </message>
    <message>
        <source>cliDeleteKeptNeedsUnpin</source>
        <translation>The backup of %1 is marked Keep, which --yes does not override: take the mark off with --unpin first, or delete it without --yes to be asked.</translation>
    </message>
    <message>
        <source>cliConfirmDeleteKept</source>
        <translation>The backup of %1 is marked Keep. Delete it all the same? [y/N]</translation>
    </message>
    <message>
        <source>commandLinePin</source>
        <translation>Marks the backup of that date or folder Keep: the keeping rule never deletes it.</translation>
    </message>
    <message>
        <source>commandLineUnpin</source>
        <translation>Takes the Keep mark off the backup of that date or folder.</translation>
    </message>
</context>
<context>
    <name>MainMenu</name>
    <message>
        <source>MainMenu_Stashwell</source>
        <translation>&amp;Stashwell</translation>
    </message>
    <message>
        <source>MainMenu_Stashwell_About Stashwell</source>
        <translation>&amp;About Stashwell</translation>
    </message>
    <message>
        <source>MainMenu_Stashwell_Stashwell Home Page</source>
        <translation>Stashwell &amp;Home Page</translation>
    </message>
    <message>
        <source>MainMenu_Stashwell_Quit Stashwell</source>
        <translation>&amp;Quit Stashwell</translation>
    </message>
    <message>
        <source>MainMenu_File</source>
        <translation>&amp;File</translation>
    </message>
    <message>
        <source>MainMenu_File_Back Up Now</source>
        <translation>&amp;Back Up Now</translation>
    </message>
    <message>
        <source>MainMenu_File_Restore</source>
        <translation>&amp;Restore</translation>
    </message>
    <message>
        <source>MainMenu_File_Show Info</source>
        <translation>Show &amp;Info</translation>
    </message>
    <message>
        <source>MainMenu_File_Show in Finder</source>
        <translation>&amp;Show in File Manager</translation>
    </message>
    <message>
        <source>MainMenu_File_Delete</source>
        <translation>&amp;Delete</translation>
    </message>
    <message>
        <source>MainMenu_File_Close Window</source>
        <translation>&amp;Close Window</translation>
    </message>
    <message>
        <source>MainMenu_Window</source>
        <translation>&amp;Window</translation>
    </message>
    <message>
        <source>MainMenu_Window_Minimize</source>
        <translation>&amp;Minimize</translation>
    </message>
    <message>
        <source>MainMenu_Help</source>
        <translation>&amp;Help</translation>
    </message>
    <message>
        <source>MainMenu_Help_Stashwell Home Page</source>
        <translation>Stashwell &amp;Home Page</translation>
    </message>
    <message>
        <source>MainMenu_Stashwell_Preferences…</source>
        <translation>&amp;Preferences…</translation>
    </message>
</context>
</TS>
