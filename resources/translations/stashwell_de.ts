<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de" sourcelanguage="en">
<context>
    <name>Default</name>
    <message>
        <source>button_ok</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>button_cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>button_yes</source>
        <translation>Ja</translation>
    </message>
    <message>
        <source>button_no</source>
        <translation>Nein</translation>
    </message>
    <message>
        <source>button_open</source>
        <translation>Öffnen</translation>
    </message>
    <message>
        <source>button_dont_show</source>
        <translation>Nicht mehr anzeigen</translation>
    </message>
    <message>
        <source>button_dont_ask</source>
        <translation>Nicht mehr fragen</translation>
    </message>
    <message>
        <source>openPanelTitle</source>
        <translation>Wählen Sie Ihren persönlichen Ordner, damit Stashwell auf Ihre iCloud-Dokumente zugreifen kann</translation>
    </message>
    <message>
        <source>alertiCloudIsBeingBackedUpMsg</source>
        <translation>Gerade läuft eine Sicherung. Möchten Sie Stashwell trotzdem beenden?</translation>
    </message>
    <message>
        <source>alertiCloudIsBeingBackedUpInfo</source>
        <translation>Die Sicherung wird abgebrochen und ihre unvollständige Kopie entfernt. Ihre früheren Sicherungen bleiben erhalten.</translation>
    </message>
    <message>
        <source>alertiCloudIsBeingRestoredMsg</source>
        <translation>Gerade läuft eine Wiederherstellung. Möchten Sie Stashwell trotzdem beenden?</translation>
    </message>
    <message>
        <source>alertiCloudIsBeingRestoredInfo</source>
        <translation>Die Wiederherstellung wird abgebrochen, und der iCloud-Dokumentenordner bleibt nur teilweise wiederhergestellt. Sie können die Sicherung später erneut wiederherstellen.</translation>
    </message>
    <message>
        <source>commandLineDescription</source>
        <translation>Sichert den iCloud-Dokumentenordner in datierte Kopien und stellt ihn aus einer davon wieder her.</translation>
    </message>
    <message>
        <source>commandLineHelp</source>
        <translation>Zeigt diese Hilfe und beendet das Programm.</translation>
    </message>
    <message>
        <source>commandLineVersion</source>
        <translation>Zeigt die Version und beendet das Programm.</translation>
    </message>
    <message>
        <source>aboutDescription</source>
        <translation>Stashwell bewahrt datierte Sicherungen Ihres iCloud-Dokumentenordners auf und stellt sie auf Wunsch wieder her.</translation>
    </message>
    <message>
        <source>menuItemTitleBackup</source>
        <translation>Sicherung vom %1</translation>
    </message>
    <message>
        <source>menuItemTitleMainWindow</source>
        <translation>Stashwell</translation>
    </message>
    <message>
        <source>trayShowMainWindow</source>
        <translation>Stashwell zeigen</translation>
    </message>
    <message>
        <source>trayQuit</source>
        <translation>Stashwell beenden</translation>
    </message>
    <message>
        <source>labelCurrentlyIniCloud</source>
        <translation>Derzeit in iCloud</translation>
    </message>
    <message>
        <source>labeliCloudFolderNotFound</source>
        <translation>Ordner nicht gefunden</translation>
    </message>
    <message>
        <source>formatStringiCloudFolderLookedFor</source>
        <translation>Der iCloud-Dokumentordner wird hier gesucht: %1</translation>
    </message>
    <message>
        <source>labelAllYourBackups</source>
        <translation>Alle Ihre Sicherungen</translation>
    </message>
    <message>
        <source>labelLastBackup</source>
        <translation>Letzte Sicherung</translation>
    </message>
    <message>
        <source>labelLastBackupDateNever</source>
        <translation>nie</translation>
    </message>
    <message>
        <source>tableColumnTitleDate</source>
        <translation>Datum</translation>
    </message>
    <message>
        <source>tableColumnTitleSize</source>
        <translation>Größe</translation>
    </message>
    <message>
        <source>tableColumnTitleAddedOnDisk</source>
        <translation>Zusätzlich belegt</translation>
    </message>
    <message>
        <source>placeholderBackupTable</source>
        <translation>Noch keine Sicherungen. Klicken Sie auf „Sichern“, um die erste anzulegen.</translation>
    </message>
    <message>
        <source>btnTitleBackUp</source>
        <translation>Sichern</translation>
    </message>
    <message>
        <source>btnTitleBackUpNow</source>
        <translation>Jetzt sichern</translation>
    </message>
    <message>
        <source>btnTitleRestore</source>
        <translation>Wiederherstellen</translation>
    </message>
    <message>
        <source>btnTitleDelete</source>
        <translation>Löschen</translation>
    </message>
    <message>
        <source>titleShowInFinder</source>
        <translation>Im Dateimanager zeigen</translation>
    </message>
    <message>
        <source>contextMenuItemTitleGetInfo</source>
        <translation>Informationen zeigen</translation>
    </message>
    <message numerus="yes">
        <source>formatStringByteCount</source>
        <translation>
            <numerusform>%n Byte</numerusform>
            <numerusform>%n Bytes</numerusform>
        </translation>
    </message>
    <message>
        <source>tooltipBackupRow</source>
        <translation>%1
Ordner: %2</translation>
    </message>
    <message>
        <source>tooltipBackUpButton</source>
        <translation>Eine neue Sicherung des iCloud-Dokumentenordners anlegen</translation>
    </message>
    <message>
        <source>tooltipRestoreButton</source>
        <translation>Den iCloud-Dokumentenordner auf den Stand der ausgewählten Sicherung zurückbringen</translation>
    </message>
    <message>
        <source>tooltipDeleteButton</source>
        <translation>Die ausgewählte Sicherung mit ihrem Ordner von der Festplatte löschen</translation>
    </message>
    <message>
        <source>tooltipShowInFileManagerButton</source>
        <translation>Den Ordner der ausgewählten Sicherung im Dateimanager zeigen</translation>
    </message>
    <message>
        <source>tooltipShowBackupInFileManagerButton</source>
        <translation>Den Ordner dieser Sicherung im Dateimanager zeigen</translation>
    </message>
    <message>
        <source>tooltipQuitAppsCancelButton</source>
        <translation>Nicht länger warten: Die Sicherung oder Wiederherstellung beginnt nicht</translation>
    </message>
    <message>
        <source>tooltipQuitAppsBackUpButton</source>
        <translation>Jetzt sichern, ohne auf das Beenden der Programme zu warten</translation>
    </message>
    <message>
        <source>tooltipQuitAppsRestoreButton</source>
        <translation>Jetzt wiederherstellen, ohne auf das Beenden der Programme zu warten</translation>
    </message>
    <message>
        <source>tooltipCancelBackUpButton</source>
        <translation>Die Sicherung abbrechen und ihre unfertige Kopie entfernen</translation>
    </message>
    <message>
        <source>tooltipCancelRestoreButton</source>
        <translation>Die Wiederherstellung abbrechen; der iCloud-Dokumentenordner bleibt nur teilweise wiederhergestellt</translation>
    </message>
    <message>
        <source>accessibleNameBackupsTable</source>
        <translation>Sicherungen</translation>
    </message>
    <message>
        <source>accessibleNameBackupContentTable</source>
        <translation>Inhalt der Sicherung</translation>
    </message>
    <message>
        <source>accessibleNameAppsToQuitTable</source>
        <translation>Zu beendende Programme</translation>
    </message>
    <message>
        <source>accessibleNameBackUpProgress</source>
        <translation>Fortschritt der Sicherung</translation>
    </message>
    <message>
        <source>accessibleNameRestoreProgress</source>
        <translation>Fortschritt der Wiederherstellung</translation>
    </message>
    <message>
        <source>alertDeleteBackupMessage</source>
        <translation>Möchten Sie die ausgewählte Sicherung löschen?</translation>
    </message>
    <message>
        <source>alertDeleteBackupInformativeText</source>
        <translation>Die Sicherung vom %1 wird mit ihrem Ordner und seinem gesamten Inhalt von der Festplatte entfernt. Das lässt sich nicht rückgängig machen.</translation>
    </message>
    <message>
        <source>containerNameiCloudDrive</source>
        <translation>iCloud Drive</translation>
    </message>
    <message>
        <source>noticeActionShow</source>
        <translation>Anzeigen</translation>
    </message>
    <message>
        <source>noticeActionDetails</source>
        <translation>Details</translation>
    </message>
    <message>
        <source>alertRestoreWarningMessage</source>
        <translation>Möchten Sie die ausgewählte Sicherung wiederherstellen?</translation>
    </message>
    <message>
        <source>alertContinueInformativeText</source>
        <translation>Der iCloud-Dokumentenordner wird auf den Stand dieser Sicherung zurückgesetzt: Objekte, die nicht in der Sicherung enthalten sind, werden daraus entfernt.</translation>
    </message>
    <message>
        <source>alertBadDirectoryWarningMessage</source>
        <translation>Stashwell hat keinen Zugriff auf Ihren persönlichen Ordner.</translation>
    </message>
    <message>
        <source>alertBadDirectoryInformativeText</source>
        <translation>Der iCloud-Dokumentenordner liegt in Ihrem persönlichen Ordner. Versuchen Sie es erneut und wählen Sie genau Ihren persönlichen Ordner, keinen anderen.</translation>
    </message>
    <message>
        <source>alertNoBackupSelectedWarningMessage</source>
        <translation>Es ist keine Sicherung ausgewählt.</translation>
    </message>
    <message>
        <source>alertNoBackupSelectedInformativeText</source>
        <translation>Wählen Sie eine Sicherung in der Liste aus und versuchen Sie es erneut.</translation>
    </message>
    <message>
        <source>alertNotAvailableiCloudWarningMessage</source>
        <translation>Der iCloud-Dokumentenordner wurde nicht gefunden.</translation>
    </message>
    <message>
        <source>alertNotAvailableiCloudInYosemiteWarningMessage</source>
        <translation>Der Dokumentenordner von iCloud Drive wurde nicht gefunden.</translation>
    </message>
    <message>
        <source>alertNotAvailableiCloudInformativeText</source>
        <translation>Stashwell sucht ihn unter ~/Library/Mobile Documents.</translation>
    </message>
    <message>
        <source>alertiCloudDriveRequiredMessage</source>
        <translation>Stashwell benötigt iCloud Drive: Der Ordner „com~apple~CloudDocs“ wurde in ~/Library/Mobile Documents nicht gefunden.</translation>
    </message>
    <message>
        <source>alertNotEnoughDiskSpaceWarningMessage</source>
        <translation>Es ist nicht genügend freier Speicherplatz vorhanden.</translation>
    </message>
    <message>
        <source>alertNotEnoughDiskSpaceToBackUpInfo</source>
        <translation>Auf der Festplatte mit Ihren Sicherungen ist weniger Platz frei, als der iCloud-Dokumentenordner braucht. Schaffen Sie Platz, zum Beispiel durch Löschen alter Sicherungen, und versuchen Sie es erneut.</translation>
    </message>
    <message>
        <source>alertNotEnoughDiskSpaceToRestoreInfo</source>
        <translation>Auf der Festplatte mit dem iCloud-Dokumentenordner ist weniger Platz frei, als die Wiederherstellung braucht. Schaffen Sie Platz und versuchen Sie es erneut.</translation>
    </message>
    <message>
        <source>alertBackupFolderNotCreatedMessage</source>
        <translation>Der Sicherungsordner konnte nicht angelegt werden.</translation>
    </message>
    <message>
        <source>alertBackupFolderNotCreatedInformativeText</source>
        <translation>Stashwell konnte den Ordner %1 nicht anlegen: %2. Prüfen Sie, ob der Ordner mit Ihren Sicherungen ein Ordner ist, in den Sie schreiben dürfen, und versuchen Sie es erneut.</translation>
    </message>
    <message>
        <source>alertBackupsOverlapiCloudMessage</source>
        <translation>Sicherungen können nicht im iCloud-Dokumentenordner liegen, auch nicht in einem Ordner, der ihn enthält.</translation>
    </message>
    <message>
        <source>alertBackupsOverlapiCloudInformativeText</source>
        <translation>%1 und der iCloud-Dokumentenordner %2 überschneiden sich: Jede Sicherung würde die früheren in sich hineinkopieren, und eine Wiederherstellung würde entfernen, was sie zurückkopiert. Es wurde nichts verändert. Bewahren Sie Ihre Sicherungen getrennt davon auf (Stashwell legt sie in $XDG_DATA_HOME/Stashwell ab, standardmäßig in ~/.local/share/Stashwell).</translation>
    </message>
    <message>
        <source>alertBackupNotWrittenMessage</source>
        <translation>Die Sicherung konnte nicht auf die Festplatte geschrieben werden.</translation>
    </message>
    <message>
        <source>alertBackupDiskGoneMessage</source>
        <translation>Die Sicherungsfestplatte wurde während der Sicherung getrennt</translation>
    </message>
    <message>
        <source>alertBackupDiskGoneInformativeText</source>
        <translation>Die Sicherung wurde abgebrochen und steht nicht in der Liste; Ihr iCloud-Ordner wurde nicht verändert. Was bereits kopiert war, wird von der Festplatte entfernt, sobald sie wieder angeschlossen ist und Stashwell startet oder sichert. (%1)</translation>
    </message>
    <message>
        <source>alertRestoreDiskGoneMessage</source>
        <translation>Die Sicherungsfestplatte wurde während der Wiederherstellung getrennt</translation>
    </message>
    <message>
        <source>alertRestoreDiskGoneBeforeCopyInformativeText</source>
        <translation>Die Wiederherstellung wurde abgebrochen, bevor etwas zurückkopiert wurde, und aus Ihrem iCloud-Ordner wurde nichts weiter entfernt. Schließen Sie die Festplatte wieder an und stellen Sie erneut wieder her. (%1)</translation>
    </message>
    <message>
        <source>alertRestoreDiskGoneInformativeText</source>
        <translation>Die Wiederherstellung wurde abgebrochen, nachdem %1 von %2 Dateien zurückkopiert waren; nachdem die Festplatte getrennt war, wurde nichts aus Ihrem iCloud-Ordner entfernt. Schließen Sie die Festplatte wieder an und stellen Sie erneut wieder her. (%3)</translation>
    </message>
    <message>
        <source>alertBackupNotWrittenInformativeText</source>
        <translation>%1. Die unvollständige Sicherung wurde entfernt und steht nicht in der Liste. Prüfen Sie die Festplatte mit Ihren Sicherungen und versuchen Sie es erneut.</translation>
    </message>
    <message>
        <source>alertRestoreNotWrittenMessage</source>
        <translation>Die Wiederherstellung konnte nicht in den iCloud-Dokumentenordner schreiben und wurde abgebrochen.</translation>
    </message>
    <message>
        <source>alertRestoreNotWrittenInformativeText</source>
        <translation>%1. Der Ordner enthält jetzt nur einen Teil der Sicherung. Prüfen Sie die Festplatte, auf der er liegt, und stellen Sie die Sicherung erneut wieder her.</translation>
    </message>
    <message>
        <source>alertBackupsFoundAgainMessage</source>
        <translation>Sicherungen wurden wiedergefunden.</translation>
    </message>
    <message>
        <source>alertBackupsFoundAgainInformativeText</source>
        <translation>%1 vollständige Sicherungen lagen im Sicherungsordner, fehlten aber in der Liste der Sicherungen. Sie wurden der Liste hinzugefügt.</translation>
    </message>
    <message>
        <source>alertBackupNotFoundMessage</source>
        <translation>Der Sicherungsordner wurde nicht gefunden.</translation>
    </message>
    <message>
        <source>alertBackupNotFoundInformativeText</source>
        <translation>Er wurde vielleicht außerhalb von Stashwell verschoben oder gelöscht. Mit „Löschen“ können Sie die Sicherung aus der Liste entfernen.</translation>
    </message>
    <message numerus="yes">
        <source>alertFilesNotCopiedMessage</source>
        <translation>
            <numerusform>%n Datei konnte nicht kopiert werden.</numerusform>
            <numerusform>%n Dateien konnten nicht kopiert werden.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>alertFoldersNotReadMessage</source>
        <translation>
            <numerusform>%n Ordner konnte nicht gelesen werden; sein Inhalt fehlt in der Kopie.</numerusform>
            <numerusform>%n Ordner konnten nicht gelesen werden; ihr Inhalt fehlt in der Kopie.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>alertItemsLeftInPlaceMessage</source>
        <translation>
            <numerusform>%n Objekt konnte nicht ersetzt oder entfernt werden und wurde belassen, wie es ist.</numerusform>
            <numerusform>%n Objekte konnten nicht ersetzt oder entfernt werden und wurden belassen, wie sie sind.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>alertAttributesNotKeptMessage</source>
        <translation>
            <numerusform>%n Objekt wurde ohne einige seiner erweiterten Attribute oder Zugriffsrechte (ACLs) kopiert, die das Ziel nicht aufnehmen kann.</numerusform>
            <numerusform>%n Objekte wurden ohne einige ihrer erweiterten Attribute oder Zugriffsrechte (ACLs) kopiert, die das Ziel nicht aufnehmen kann.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>alertLinksNotKeptMessage</source>
        <translation>
            <numerusform>%n symbolischer Link wurde ausgelassen: Das Backup-Laufwerk kann keine Links aufnehmen.</numerusform>
            <numerusform>%n symbolische Links wurden ausgelassen: Das Backup-Laufwerk kann keine Links aufnehmen.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>alertTwinsNotKeptMessage</source>
        <translation>
            <numerusform>%n Objekt wurde ausgelassen: Das Backup-Laufwerk hält seinen Namen für denselben wie einen anderen im selben Ordner, der sich nur in der Groß- und Kleinschreibung unterscheidet.</numerusform>
            <numerusform>%n Objekte wurden ausgelassen: Das Backup-Laufwerk hält ihre Namen für dieselben wie andere im selben Ordner, die sich nur in der Groß- und Kleinschreibung unterscheiden.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>alertNamesRefusedMessage</source>
        <translation>
            <numerusform>%n Objekt wurde ausgelassen: Das Backup-Laufwerk nimmt seinen Namen nicht an (ein Zeichen wie : oder ?, ein Punkt oder Leerzeichen am Ende oder seine Länge).</numerusform>
            <numerusform>%n Objekte wurden ausgelassen: Das Backup-Laufwerk nimmt ihre Namen nicht an (ein Zeichen wie : oder ?, ein Punkt oder Leerzeichen am Ende oder ihre Länge).</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>alertFilesTooLargeMessage</source>
        <translation>
            <numerusform>%n Datei wurde ausgelassen: Sie ist größer, als das Backup-Laufwerk aufnehmen kann.</numerusform>
            <numerusform>%n Dateien wurden ausgelassen: Sie sind größer, als das Backup-Laufwerk aufnehmen kann.</numerusform>
        </translation>
    </message>
    <message>
        <source>alertFilesNotCopiedInformativeText</source>
        <translation>Die erste davon:
%1

Alle sind im Systemprotokoll aufgeführt.</translation>
    </message>
    <message>
        <source>alertSettingsNotSavedMessage</source>
        <translation>Die Liste der Sicherungen konnte nicht gespeichert werden.</translation>
    </message>
    <message>
        <source>alertSettingsNotSavedInformativeText</source>
        <translation>Stashwell konnte %1 nicht schreiben. Prüfen Sie, ob der Ordner beschreibbar und die Festplatte nicht voll ist.</translation>
    </message>
    <message>
        <source>alertBackupNotRemovedMessage</source>
        <translation>Die Sicherung konnte nicht entfernt werden.</translation>
    </message>
    <message>
        <source>alertBackupNotRemovedInformativeText</source>
        <translation>Stashwell konnte nicht alles in %1 entfernen (%2). Die Sicherung bleibt in der Liste; was entfernt werden konnte, ist gelöscht, daher ist sie womöglich nicht mehr vollständig.</translation>
    </message>
    <message>
        <source>alertSettingsCorruptMessage</source>
        <translation>Die Einstellungsdatei konnte nicht gelesen werden.</translation>
    </message>
    <message>
        <source>alertSettingsCorruptInformativeText</source>
        <translation>Sie wurde als %1 aufbewahrt, und Stashwell startet mit leeren Einstellungen.</translation>
    </message>
    <message>
        <source>windowTitleOperationBackUp</source>
        <translation>iCloud-Dokumente werden gesichert</translation>
    </message>
    <message>
        <source>windowTitleOperationRestore</source>
        <translation>iCloud-Dokumente werden wiederhergestellt</translation>
    </message>
    <message>
        <source>operationPreparingToCopyItems</source>
        <translation>Kopieren wird vorbereitet …</translation>
    </message>
    <message>
        <source>operationCopyingDataFromiCloud</source>
        <translation>Daten werden aus iCloud kopiert …</translation>
    </message>
    <message>
        <source>operationRestoringDataToiCloud</source>
        <translation>Daten werden nach iCloud zurückkopiert …</translation>
    </message>
    <message>
        <source>operationCanceling</source>
        <translation>Wird abgebrochen …</translation>
    </message>
    <message>
        <source>windowTitleCloseAppsBeforeBackUp</source>
        <translation>Programme vor der Sicherung beenden</translation>
    </message>
    <message>
        <source>windowTitleCloseAppsBeforeRestore</source>
        <translation>Programme vor der Wiederherstellung beenden</translation>
    </message>
    <message>
        <source>formatStringCloseApps</source>
        <translation>Die unten aufgeführten Programme verwenden iCloud. Bitte beenden Sie sie: Stashwell fährt von selbst fort, sobald sie beendet sind, oder klicken Sie auf „%1“, wenn Sie sie beendet haben.</translation>
    </message>
    <message>
        <source>windowTitleBackupInfo</source>
        <translation>Sicherungsinformationen</translation>
    </message>
    <message>
        <source>labelBackupContent</source>
        <translation>Inhalt</translation>
    </message>
    <message>
        <source>tableColumnTitleApplication</source>
        <translation>Programm</translation>
    </message>
    <message>
        <source>formatStringBackupContent</source>
        <translation>%1 Programmordner, %2 Dateien</translation>
    </message>
    <message>
        <source>windowTitlePreferences</source>
        <translation>Einstellungen</translation>
    </message>
    <message>
        <source>preferencesBackUpAutomatically</source>
        <translation>&amp;Automatisch sichern:</translation>
    </message>
    <message>
        <source>preferencesOnlyOnACPower</source>
        <translation>Nur im &amp;Netzbetrieb</translation>
    </message>
    <message>
        <source>preferencesOnlyOnACPowerToolTip</source>
        <translation>Eine geplante Sicherung, die fällig wird, während der Computer mit Akku läuft, entfällt; die nächste läuft, sobald er am Netz ist.</translation>
    </message>
    <message>
        <source>preferencesIntervalOff</source>
        <translation>Aus</translation>
    </message>
    <message>
        <source>preferencesIntervalHourly</source>
        <translation>Jede Stunde</translation>
    </message>
    <message>
        <source>preferencesIntervalDaily</source>
        <translation>Jeden Tag</translation>
    </message>
    <message>
        <source>preferencesIntervalWeekly</source>
        <translation>Jede Woche</translation>
    </message>
    <message>
        <source>preferencesSchedulingUnavailable</source>
        <translation>Geplante Sicherungen brauchen eine laufende systemd-Benutzersitzung, und hier läuft keine.</translation>
    </message>
    <message>
        <source>preferencesSchedulingUnavailableDetail</source>
        <translation>systemctl --user meldet: %1</translation>
    </message>
    <message>
        <source>preferencesScheduleNotChanged</source>
        <translation>Der Zeitplan konnte nicht geändert werden: %1</translation>
    </message>
    <message>
        <source>preferencesProgramPathNotScheduled</source>
        <translation>systemd startet ein Programm nur über einen absoluten Pfad ohne Anführungszeichen, umgekehrte Schrägstriche und Steuerzeichen wie einen Zeilenumbruch, und Stashwell liegt unter %1. Verschieben Sie es in einen Ordner, dessen Pfad nichts davon enthält, und wählen Sie dann erneut.</translation>
    </message>
    <message>
        <source>preferencesKeep</source>
        <translation>&amp;Behalten:</translation>
    </message>
    <message>
        <source>preferencesKeepAll</source>
        <translation>Alle Sicherungen</translation>
    </message>
    <message>
        <source>preferencesKeepThinOut</source>
        <translation>Ausdünnen</translation>
    </message>
    <message>
        <source>preferencesKeepThinOutToolTip</source>
        <translation>Ausdünnen: jede Sicherung der letzten 24 Stunden, die neueste jedes Tages der letzten 30 Tage und davor die neueste jeder Woche. Die neueste Sicherung bleibt immer erhalten.</translation>
    </message>
    <message>
        <source>preferencesDeleteOldest</source>
        <translation>Älteste Sicherungen &amp;löschen, wenn die Sicherungsfestplatte voll wird</translation>
    </message>
    <message>
        <source>commandLineNoLink</source>
        <translation>Mit --back-up: kopiert jede Datei und teilt keine mit einer früheren Sicherung.</translation>
    </message>
    <message>
        <source>preferencesShareUnchanged</source>
        <translation>Unveränderte Dateien zwischen Sicherungen &amp;teilen</translation>
    </message>
    <message>
        <source>preferencesShareUnchangedToolTip</source>
        <translation>Eine seit der vorigen Sicherung unveränderte Datei wird für beide nur einmal gespeichert. Bearbeiten Sie keine Dateien in einer Sicherung: Die Änderung träfe jede Sicherung, die sie teilt.</translation>
    </message>
    <message>
        <source>preferencesShareUnchangedNotAvailable</source>
        <translation>Das Backup-Laufwerk kann keine harten Links aufnehmen (etwa ein exFAT- oder FAT-Laufwerk): Jedes Backup dort ist eine vollständige Kopie aller Dateien und teilt keine.</translation>
    </message>
    <message>
        <source>inspectorSharedFilesNote</source>
        <translation>Sicherungen teilen die Dateien, die sich zwischen ihnen nicht geändert haben. Bearbeiten Sie keine Dateien in einer Sicherung: Die Änderung träfe jede Sicherung, die sie teilt.</translation>
    </message>
    <message>
        <source>inspectorAddedOnDisk</source>
        <translation>Belegt zusätzlich %1 auf der Festplatte: ihre Ordner und die Dateien, die sie mit keiner anderen Sicherung teilt.</translation>
    </message>
    <message>
        <source>preferencesGigabytesFree</source>
        <translation>GB</translation>
    </message>
    <message>
        <source>preferencesMinimumFree</source>
        <translation>&amp;Freizuhaltender Platz:</translation>
    </message>
    <message>
        <source>labelLastScheduledBackup</source>
        <translation>Letzte geplante Sicherung: %1</translation>
    </message>
    <message>
        <source>commandLineBackUp</source>
        <translation>Erstellt eine Sicherung des iCloud-Dokumentenordners.</translation>
    </message>
    <message>
        <source>commandLineWait</source>
        <translation>Mit --back-up: wartet bis zu &lt;Sekunden&gt;, bis Programme, die iCloud verwenden, beendet sind (Standard 0).</translation>
    </message>
    <message>
        <source>commandLineSeconds</source>
        <translation>Sekunden</translation>
    </message>
    <message>
        <source>commandLineScheduled</source>
        <translation>Mit --back-up: ein geplanter Lauf (wartet bis zu 10 Minuten, endet mit einer Benachrichtigung).</translation>
    </message>
    <message>
        <source>commandLineList</source>
        <translation>Listet die Sicherungen auf, die älteste zuerst: Datum (Ortszeit), Größe, Ordner.</translation>
    </message>
    <message>
        <source>commandLineJson</source>
        <translation>Mit --list: die Liste als JSON, jedes Datum in UTC (ISO 8601, etwa 2026-12-18T13:07:09Z).</translation>
    </message>
    <message>
        <source>commandLineRestore</source>
        <translation>Stellt den iCloud-Dokumentenordner aus der Sicherung dieses Datums wieder her, wie --list es zeigt (Ortszeit, JJJJ-MM-TT HH:MM:SS) oder --list --json (UTC, ISO 8601), oder aus der Sicherung dieses Ordners (sein Name oder Pfad).</translation>
    </message>
    <message>
        <source>commandLineDateOrFolder</source>
        <translation>Datum-oder-Ordner</translation>
    </message>
    <message>
        <source>commandLineDryRun</source>
        <translation>Mit --restore: zeigt, was entfernt und kopiert würde, und ändert nichts.</translation>
    </message>
    <message>
        <source>commandLineYes</source>
        <translation>Mit --restore oder --delete: ohne Rückfrage.</translation>
    </message>
    <message>
        <source>commandLineOnly</source>
        <translation>Mit --restore: stellt nur die genannten Objekte wieder her, einen oder mehrere Pfade relativ zum iCloud-Dokumentenordner oder absolut darin; jedes wird so, wie die Sicherung es enthält, sonst wird nichts geändert.</translation>
    </message>
    <message>
        <source>commandLinePaths</source>
        <translation>Pfad</translation>
    </message>
    <message>
        <source>commandLineTo</source>
        <translation>Mit --restore --only: kopiert die Objekte in diesen Ordner statt an ihren Ort; dort wird nichts entfernt, und ein Name, den er schon enthält, erhält „(wiederhergestellt DATUM)“.</translation>
    </message>
    <message>
        <source>commandLineFolder</source>
        <translation>Verzeichnis</translation>
    </message>
    <message>
        <source>commandLineDelete</source>
        <translation>Löscht die Sicherung dieses Datums oder Ordners (angegeben wie bei --restore), nach einer Rückfrage.</translation>
    </message>
    <message>
        <source>exitStatusHeading</source>
        <translation>Rückgabewerte:</translation>
    </message>
    <message>
        <source>exitDone</source>
        <translation>erledigt</translation>
    </message>
    <message>
        <source>exitFailed</source>
        <translation>aus einem anderen Grund fehlgeschlagen (siehe Meldung)</translation>
    </message>
    <message>
        <source>exitUsage</source>
        <translation>die Befehlszeile ist falsch</translation>
    </message>
    <message>
        <source>exitICloudFolderMissing</source>
        <translation>der iCloud-Dokumentenordner fehlt</translation>
    </message>
    <message>
        <source>exitNotEnoughSpace</source>
        <translation>nicht genug Speicherplatz</translation>
    </message>
    <message>
        <source>exitApplicationsRunning</source>
        <translation>Programme, die iCloud verwenden, laufen noch</translation>
    </message>
    <message>
        <source>exitFilesNotCopied</source>
        <translation>erledigt, aber einige Objekte konnten nicht kopiert werden (die Sicherung ist eingetragen)</translation>
    </message>
    <message>
        <source>exitNotWritten</source>
        <translation>die Sicherung oder die Wiederherstellung konnte nicht geschrieben werden</translation>
    </message>
    <message>
        <source>exitCanceled</source>
        <translation>abgebrochen (eine unvollständige Sicherung wird entfernt)</translation>
    </message>
    <message>
        <source>exitBackupNotFound</source>
        <translation>keine solche Sicherung</translation>
    </message>
    <message>
        <source>exitBackupDiskNotConnected</source>
        <translation>die Sicherungsfestplatte ist nicht angeschlossen oder wurde während des Laufs getrennt</translation>
    </message>
    <message>
        <source>exitBusy</source>
        <translation>eine andere Sicherung oder Wiederherstellung läuft</translation>
    </message>
    <message>
        <source>exitItemNotInBackup</source>
        <translation>ein angegebener Pfad ist in keiner Sicherung (oder nicht in der genannten)</translation>
    </message>
    <message>
        <source>cliWaitingForApplications</source>
        <translation>Warte, bis diese Programme, die iCloud verwenden, beendet sind: %1</translation>
    </message>
    <message>
        <source>cliApplicationsStillRunning</source>
        <translation>Diese Programme, die iCloud verwenden, laufen noch: %1. Beenden Sie sie und versuchen Sie es erneut.</translation>
    </message>
    <message>
        <source>cliRestoreNeedsYes</source>
        <translation>Es gibt kein Terminal für die Rückfrage: Geben Sie --yes an, um wiederherzustellen.</translation>
    </message>
    <message>
        <source>cliConfirmRestore</source>
        <translation>Den iCloud-Dokumentenordner aus der Sicherung vom %1 wiederherstellen? Was die Sicherung nicht enthält, wird daraus entfernt. [j/N]</translation>
    </message>
    <message>
        <source>cliYesAnswer</source>
        <translation>j</translation>
    </message>
    <message>
        <source>cliProgress</source>
        <translation>Kopieren: %1 von %2 Dateien, %3 von %4</translation>
    </message>
    <message>
        <source>cliNoSuchBackup</source>
        <translation>Keine Sicherung passt zu „%1“; --list zeigt sie.</translation>
    </message>
    <message>
        <source>cliSeveralBackups</source>
        <translation>Mehrere Sicherungen passen zu „%1“; nennen Sie ihren Ordner.</translation>
    </message>
    <message>
        <source>cliBackupDeleted</source>
        <translation>Die Sicherung vom %1 (%2) wurde gelöscht.</translation>
    </message>
    <message>
        <source>cliBusy</source>
        <translation>Eine andere Sicherung oder Wiederherstellung läuft; versuchen Sie es erneut, wenn sie beendet ist.</translation>
    </message>
    <message>
        <source>cliBusyUseWindow</source>
        <translation>Stashwell ist geöffnet: Stellen Sie eine Sicherung in seinem Fenster wieder her oder löschen Sie sie dort, oder beenden Sie es zuerst.</translation>
    </message>
    <message>
        <source>cliDeleteNeedsYes</source>
        <translation>Es gibt kein Terminal für die Rückfrage: Geben Sie --yes an, um zu löschen.</translation>
    </message>
    <message>
        <source>cliConfirmDelete</source>
        <translation>Die Sicherung vom %1 (%2) löschen? [j/N]</translation>
    </message>
    <message>
        <source>cliWaitNotSeconds</source>
        <translation>--wait erwartet eine ganze Zahl von Sekunden, nicht „%1“.</translation>
    </message>
    <message>
        <source>cliOptionGoesWith</source>
        <translation>%1 gilt nur zusammen mit: %2.</translation>
    </message>
    <message>
        <source>cliTwoCommands</source>
        <translation>Geben Sie einen Befehl nach dem anderen an, nicht %1 und %2 zugleich.</translation>
    </message>
    <message>
        <source>cliOptionNeedsValue</source>
        <translation>%1 braucht einen Wert.</translation>
    </message>
    <message>
        <source>cliOptionTakesNoValue</source>
        <translation>%1 nimmt keinen Wert: „%2“.</translation>
    </message>
    <message>
        <source>cliUnexpectedArgument</source>
        <translation>Unerwartetes Argument „%1“; --help zeigt die Optionen.</translation>
    </message>
    <message>
        <source>cliUnknownOption</source>
        <translation>Unbekannte Option „%1“; --help zeigt die Optionen.</translation>
    </message>
    <message>
        <source>cliInstanceOtherVersion</source>
        <translation>Das geöffnete Fenster von Stashwell hat eine andere Version und hat den Befehl nicht angenommen; beenden Sie es und führen Sie den Befehl erneut aus.</translation>
    </message>
    <message>
        <source>cliInstanceSilent</source>
        <translation>Das Fenster von Stashwell hat %1 Sekunden lang nicht geantwortet; der Befehl wird aufgegeben. Das Fenster führt ihn womöglich dennoch aus.</translation>
    </message>
    <message>
        <source>instanceNotPrivate</source>
        <translation>Stashwell startet nicht: %1 gehört nicht Ihnen allein (es gehört einem anderen Benutzer, andere dürfen hineinschreiben, oder es ist ein Link), sodass ein anderer Benutzer an seiner Stelle antworten könnte. Entfernen Sie es, oder machen Sie es zu Ihrem eigenen, ohne Zugriff für andere.</translation>
    </message>
    <message>
        <source>instanceOfAnotherUser</source>
        <translation>Stashwell übergibt den Befehl nicht: Das Programm, das unter %1 antwortet, läuft als ein anderer Benutzer.</translation>
    </message>
    <message>
        <source>instanceLockNotMade</source>
        <translation>Stashwell startet nicht: Seine Sperrdatei %1 kann nicht angelegt werden: %2.</translation>
    </message>
    <message numerus="yes">
        <source>noticeBackupsThinnedOut</source>
        <translation>
            <numerusform>%n alte Sicherung wurde nach der Aufbewahrungsregel gelöscht: %1</numerusform>
            <numerusform>%n alte Sicherungen wurden nach der Aufbewahrungsregel gelöscht: %1</numerusform>
        </translation>
    </message>
    <message>
        <source>noticeBackupDiskLow</source>
        <translation>Auf der Festplatte mit Ihren Sicherungen ist wenig Platz: %1 frei, weniger als die %2, die frei bleiben sollen.</translation>
    </message>
    <message>
        <source>noticeBackupDiskLowNoneDeleted</source>
        <translation>Das Löschen der alten Sicherungen, die gelöscht werden dürfen, gäbe nur %1 frei, daher wurde keine gelöscht.</translation>
    </message>
    <message>
        <source>alertBackupDiskLowMessage</source>
        <translation>Auf der Festplatte mit Ihren Sicherungen ist wenig Platz.</translation>
    </message>
    <message>
        <source>alertBackupDiskLowInformativeText</source>
        <translation>Schaffen Sie dort Platz oder verringern Sie in den Einstellungen den Platz, der frei bleiben soll.</translation>
    </message>
    <message>
        <source>operationTidyingOldBackups</source>
        <translation>Alte Sicherungen werden aufgeräumt …</translation>
    </message>
    <message>
        <source>tableCellDeleting</source>
        <translation>Wird gelöscht …</translation>
    </message>
    <message>
        <source>noticeBackupDone</source>
        <translation>Sicherung abgeschlossen</translation>
    </message>
    <message>
        <source>noticeBackupOverdue</source>
        <translation>Sicherungen sind überfällig</translation>
    </message>
    <message numerus="yes">
        <source>noticeBackupOverdueBody</source>
        <translation>
            <numerusform>Seit %n Tag wurde keine Sicherung erstellt, obwohl Sicherungen geplant sind. Das Fenster von Stashwell zeigt, wie die letzte geplante Sicherung endete.</numerusform>
            <numerusform>Seit %n Tagen wurde keine Sicherung erstellt, obwohl Sicherungen geplant sind. Das Fenster von Stashwell zeigt, wie die letzte geplante Sicherung endete.</numerusform>
        </translation>
    </message>
    <message>
        <source>noticeBackupDoneBody</source>
        <translation>%1 gesichert in %2.</translation>
    </message>
    <message>
        <source>noticeRestoreDone</source>
        <translation>Wiederherstellung abgeschlossen</translation>
    </message>
    <message>
        <source>noticeRestoreDoneBody</source>
        <translation>Der iCloud-Dokumentenordner wurde aus der Sicherung wiederhergestellt.</translation>
    </message>
    <message>
        <source>noticeBackupProblems</source>
        <translation>Sicherung mit Problemen abgeschlossen</translation>
    </message>
    <message>
        <source>noticeRestoreProblems</source>
        <translation>Wiederherstellung mit Problemen abgeschlossen</translation>
    </message>
    <message>
        <source>noticeBackupCanceled</source>
        <translation>Sicherung abgebrochen</translation>
    </message>
    <message>
        <source>noticeRestoreCanceled</source>
        <translation>Wiederherstellung abgebrochen</translation>
    </message>
    <message>
        <source>noticeBackupCanceledBody</source>
        <translation>Von der unvollständigen Sicherung wurde nichts behalten.</translation>
    </message>
    <message>
        <source>noticeRestoreCanceledBody</source>
        <translation>Die Wiederherstellung wurde unterwegs angehalten; stellen Sie erneut wieder her, um sie abzuschließen.</translation>
    </message>
    <message>
        <source>noticeBackupFailed</source>
        <translation>Sicherung fehlgeschlagen</translation>
    </message>
    <message>
        <source>noticeRestoreFailed</source>
        <translation>Wiederherstellung fehlgeschlagen</translation>
    </message>
    <message numerus="yes">
        <source>cliWouldRemove</source>
        <translation>
            <numerusform>%n Objekt würde aus dem iCloud-Dokumentenordner entfernt:</numerusform>
            <numerusform>%n Objekte würden aus dem iCloud-Dokumentenordner entfernt:</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>cliWouldCopy</source>
        <translation>
            <numerusform>%n Datei (%1) würde zurückkopiert.</numerusform>
            <numerusform>%n Dateien (%1) würden zurückkopiert.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>cliWouldCopyInto</source>
        <translation>
            <numerusform>%n Datei (%1) würde nach %2 kopiert:</numerusform>
            <numerusform>%n Dateien (%1) würden nach %2 kopiert:</numerusform>
        </translation>
    </message>
    <message>
        <source>alertRestorePreviewInformativeText</source>
        <translation>Der iCloud-Dokumentenordner wird auf den Stand der Sicherung vom %1 zurückgesetzt:</translation>
    </message>
    <message>
        <source>alertRestoreNothingChangesInformativeText</source>
        <translation>Der iCloud-Dokumentenordner enthält bereits, was die Sicherung vom %1 enthält: Es würde sich nichts ändern.</translation>
    </message>
    <message numerus="yes">
        <source>alertRestoreItemsRemoved</source>
        <translation>
            <numerusform>%n Objekt wird aus dem iCloud-Dokumentenordner entfernt.</numerusform>
            <numerusform>%n Objekte werden aus dem iCloud-Dokumentenordner entfernt.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>alertRestoreFilesCopied</source>
        <translation>
            <numerusform>%n Datei (%1) wird zurückkopiert, Ersetzungen eingeschlossen.</numerusform>
            <numerusform>%n Dateien (%1) werden zurückkopiert, Ersetzungen eingeschlossen.</numerusform>
        </translation>
    </message>
    <message>
        <source>alertRestoreDetailsRemoved</source>
        <translation>Aus dem iCloud-Dokumentenordner entfernt:</translation>
    </message>
    <message>
        <source>alertRestoreDetailsCopied</source>
        <translation>Aus der Sicherung zurückkopiert:</translation>
    </message>
    <message numerus="yes">
        <source>alertRestoreDetailsMore</source>
        <translation>
            <numerusform>… und %n weiteres</numerusform>
            <numerusform>… und %n weitere</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>alertRestoreHiddenLeft</source>
        <translation>
            <numerusform>%n verborgenes Objekt weicht von der Sicherung ab und bleibt, wie es ist.</numerusform>
            <numerusform>%n verborgene Objekte weichen von der Sicherung ab und bleiben, wie sie sind.</numerusform>
        </translation>
    </message>
    <message>
        <source>alertRestoreDetailsHidden</source>
        <translation>Verborgene Objekte, die bleiben, wie sie sind, obwohl sie von der Sicherung abweichen (Namen, die mit einem Punkt beginnen, und was Ordner mit solchen Namen enthalten):</translation>
    </message>
    <message numerus="yes">
        <source>noticeRestoreHiddenLeft</source>
        <translation>
            <numerusform>%n verborgenes Objekt weicht von der Sicherung ab und ist geblieben, wie es war.</numerusform>
            <numerusform>%n verborgene Objekte weichen von der Sicherung ab und sind geblieben, wie sie waren.</numerusform>
        </translation>
    </message>
    <message>
        <source>alertRestoreHiddenLeftInformativeText</source>
        <translation>Alles andere wurde wiederhergestellt. Eine Wiederherstellung entfernt oder ersetzt nie Objekte, deren Namen mit einem Punkt beginnen, und nichts, was Ordner mit solchen Namen enthalten; sie kopiert dort nur zurück, was fehlt. Die Details nennen die ersten davon.</translation>
    </message>
    <message numerus="yes">
        <source>cliWouldLeaveHidden</source>
        <translation>
            <numerusform>%n verborgenes Objekt weicht von der Sicherung ab und bliebe, wie es ist:</numerusform>
            <numerusform>%n verborgene Objekte weichen von der Sicherung ab und blieben, wie sie sind:</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>operationProgressFiles</source>
        <translation>
            <numerusform>%1 von %n Datei</numerusform>
            <numerusform>%1 von %n Dateien</numerusform>
        </translation>
    </message>
    <message>
        <source>operationProgressBytes</source>
        <translation>%1 von %2</translation>
    </message>
    <message numerus="yes">
        <source>operationTimeLeftSeconds</source>
        <translation>
            <numerusform>Noch etwa %n Sekunde</numerusform>
            <numerusform>Noch etwa %n Sekunden</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>operationTimeLeftMinutes</source>
        <translation>
            <numerusform>Noch etwa %n Minute</numerusform>
            <numerusform>Noch etwa %n Minuten</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>operationTimeLeftHours</source>
        <translation>
            <numerusform>Noch etwa %n Stunde</numerusform>
            <numerusform>Noch etwa %n Stunden</numerusform>
        </translation>
    </message>
    <message>
        <source>alertItemNotInBackupMessage</source>
        <translation>Die Sicherung enthält dieses Objekt nicht.</translation>
    </message>
    <message>
        <source>alertItemNotInBackupInformativeText</source>
        <translation>%1 ist nicht in der Sicherung vom %2. Es wurde nichts geändert.</translation>
    </message>
    <message>
        <source>alertRestoreTargetRefusedMessage</source>
        <translation>Die Objekte können nicht in diesen Ordner wiederhergestellt werden.</translation>
    </message>
    <message>
        <source>alertRestoreTargetRefusedInformativeText</source>
        <translation>%1 ist kein vorhandener Ordner, oder er liegt in den Sicherungen oder enthält sie. Wählen Sie einen Ordner außerhalb der Sicherungen.</translation>
    </message>
    <message>
        <source>alertItemRestoreConfirmationMessage</source>
        <translation>Die gewählten Objekte aus der Sicherung vom %1 wiederherstellen?</translation>
    </message>
    <message>
        <source>alertItemRestoreConfirmationInformativeText</source>
        <translation>Jedes Objekt wird so, wie die Sicherung es enthält, ein gewählter Ordner mit allem darin. Sonst wird im iCloud-Dokumentenordner nichts geändert.</translation>
    </message>
    <message>
        <source>cliConfirmItemRestore</source>
        <translation>%1 aus der Sicherung vom %2 in den iCloud-Dokumentenordner wiederherstellen? Was die Sicherung in einem gewählten Ordner nicht enthält, wird daraus entfernt. [j/N]</translation>
    </message>
    <message>
        <source>cliItemPathParentStep</source>
        <translation>Der Pfad %1 enthält einen Schritt „..“; geben Sie den Pfad eines Objekts im iCloud-Dokumentenordner an.</translation>
    </message>
    <message>
        <source>cliItemPathOutside</source>
        <translation>Der Pfad %1 liegt nicht im iCloud-Dokumentenordner %2.</translation>
    </message>
    <message>
        <source>cliItemPathEmpty</source>
        <translation>Der Pfad %1 bezeichnet den iCloud-Dokumentenordner selbst; stellen Sie den ganzen Ordner ohne --only wieder her.</translation>
    </message>
    <message>
        <source>btnTitleBrowse</source>
        <translation>Durchsuchen …</translation>
    </message>
    <message>
        <source>tooltipBrowseBackupButton</source>
        <translation>Die Ordner und Dateien der Sicherung durchsehen und einige davon wiederherstellen</translation>
    </message>
    <message>
        <source>windowTitleBrowseBackup</source>
        <translation>Sicherung vom %1</translation>
    </message>
    <message>
        <source>placeholderBrowserFilter</source>
        <translation>Die angezeigten Namen filtern</translation>
    </message>
    <message>
        <source>browserColumnName</source>
        <translation>Name</translation>
    </message>
    <message>
        <source>browserColumnModified</source>
        <translation>Geändert</translation>
    </message>
    <message>
        <source>accessibleNameBrowserTree</source>
        <translation>Ordner und Dateien der Sicherung</translation>
    </message>
    <message>
        <source>btnTitleRestoreTo</source>
        <translation>Wiederherstellen nach …</translation>
    </message>
    <message>
        <source>btnTitleOpen</source>
        <translation>Öffnen</translation>
    </message>
    <message>
        <source>tooltipBrowserRestore</source>
        <translation>Die gewählten Objekte so, wie die Sicherung sie enthält, an ihren Ort im iCloud-Dokumentenordner zurücklegen</translation>
    </message>
    <message>
        <source>tooltipBrowserRestoreTo</source>
        <translation>Die gewählten Objekte in einen Ordner Ihrer Wahl kopieren; dort wird nichts entfernt oder überschrieben</translation>
    </message>
    <message>
        <source>tooltipBrowserOpen</source>
        <translation>Eine schreibgeschützte Kopie der gewählten Dateien öffnen</translation>
    </message>
    <message>
        <source>menuItemVersions</source>
        <translation>Versionen …</translation>
    </message>
    <message>
        <source>openPanelTitleRestoreTo</source>
        <translation>Wählen Sie den Ordner, in den die Objekte wiederhergestellt werden</translation>
    </message>
    <message>
        <source>alertItemNotOpenedMessage</source>
        <translation>Die Datei konnte nicht geöffnet werden.</translation>
    </message>
    <message>
        <source>alertItemNotOpenedInformativeText</source>
        <translation>%1 konnte zum Öffnen nicht kopiert werden: %2</translation>
    </message>
    <message>
        <source>restoredNameMark</source>
        <translation>wiederhergestellt %1</translation>
    </message>
    <message>
        <source>alertBackupDiskNotConnectedMessage</source>
        <translation>Die Sicherungsfestplatte %1 ist nicht angeschlossen.</translation>
    </message>
    <message>
        <source>alertBackupDiskNotConnectedInformativeText</source>
        <translation>Schließen Sie die Festplatte an und versuchen Sie es erneut. Es wurde nichts verändert.</translation>
    </message>
    <message>
        <source>tableCellNotConnected</source>
        <translation>auf %1, nicht angeschlossen</translation>
    </message>
    <message>
        <source>commandLineBackupFolder</source>
        <translation>Mit --back-up, --list, --restore oder --delete: legt die Sicherungen in &lt;Verzeichnis&gt;/Stashwell Backups (auf einem Laufwerk Ihrer Wahl) an, listet und sucht sie dort statt dort, wo die Einstellungen sie ablegen.</translation>
    </message>
    <message>
        <source>preferencesBackUpTo</source>
        <translation>Sichern a&amp;uf:</translation>
    </message>
    <message>
        <source>preferencesBackUpToThisComputer</source>
        <translation>Diesen Computer</translation>
    </message>
    <message>
        <source>preferencesBackUpToOtherDisk</source>
        <translation>Einen Ordner auf einem anderen Laufwerk…</translation>
    </message>
    <message>
        <source>preferencesBackupFolderOnDisk</source>
        <translation>%1 (auf %2)</translation>
    </message>
    <message>
        <source>preferencesBackupFolderInICloud</source>
        <translation>Dieser Ordner liegt im iCloud-Dokumentenordner oder enthält ihn. Wählen Sie einen Ordner außerhalb davon.</translation>
    </message>
    <message>
        <source>preferencesBackupFolderUnreadable</source>
        <translation>Das Laufwerk dieses Ordners konnte nicht gelesen werden. Wählen Sie einen anderen Ordner.</translation>
    </message>
    <message>
        <source>openPanelTitleBackupFolder</source>
        <translation>Ordner für die Sicherungen wählen</translation>
    </message>
    <message>
        <source>labelLastScheduledBackupDiskAway</source>
        <translation>Letzte geplante Sicherung: %1 — die Sicherungsfestplatte ist nicht angeschlossen</translation>
    </message>
    <message numerus="yes">
        <source>noticeRestoreTrashed</source>
        <translation>
            <numerusform>%n Objekt, das die Wiederherstellung entfernt oder ersetzt hat, liegt im Papierkorb.</numerusform>
            <numerusform>%n Objekte, die die Wiederherstellung entfernt oder ersetzt hat, liegen im Papierkorb.</numerusform>
        </translation>
    </message>
    <message>
        <source>alertRestoreTrashedInformativeText</source>
        <translation>Alles wurde wiederhergestellt. Was die Wiederherstellung entfernt oder ersetzt hat, kann Ihr Dateimanager aus dem Papierkorb zurücklegen.</translation>
    </message>
    <message numerus="yes">
        <source>alertRestoreNotTrashable</source>
        <translation>
            <numerusform>%n Objekt auf %1 kann dort nicht in den Papierkorb und würde endgültig entfernt.</numerusform>
            <numerusform>%n Objekte auf %1 können dort nicht in den Papierkorb und würden endgültig entfernt.</numerusform>
        </translation>
    </message>
    <message>
        <source>btnTitleRestoreRemovingForGood</source>
        <translation>Wiederherstellen und endgültig entfernen</translation>
    </message>
    <message>
        <source>alertRestoreNotTrashableMessage</source>
        <translation>Die Wiederherstellung hat nicht begonnen: Der Papierkorb kann nicht alles aufnehmen, was sie entfernen oder ersetzen würde.</translation>
    </message>
    <message>
        <source>cliRestoreNotTrashableRefused</source>
        <translation>Nichts wurde wiederhergestellt: Mit --yes entfernt eine Wiederherstellung nie endgültig, was der Papierkorb nicht aufnehmen kann. Stellen Sie ohne --yes wieder her, um gefragt zu werden, oder schalten Sie „Was eine Wiederherstellung ersetzt, im Papierkorb behalten“ in den Einstellungen aus.</translation>
    </message>
    <message>
        <source>cliConfirmRestoreRemovingForGood</source>
        <translation>Den iCloud-Dokumentenordner aus der Sicherung vom %1 wiederherstellen und diese Objekte endgültig entfernen? [j/N]</translation>
    </message>
    <message>
        <source>preferencesKeepReplacedInTrash</source>
        <translation>Was eine Wiederherstellung ersetzt, im &amp;Papierkorb behalten</translation>
    </message>
    <message>
        <source>preferencesKeepReplacedInTrashToolTip</source>
        <translation>Was eine Wiederherstellung aus dem iCloud-Dokumentenordner entfernt oder dort ersetzt, kommt in den Papierkorb, sodass sich eine Wiederherstellung aus der falschen Sicherung im Dateimanager rückgängig machen lässt.</translation>
    </message>
    <message>
        <source>contextMenuItemTitleKeep</source>
        <translation>Behalten</translation>
    </message>
    <message>
        <source>tableCellKeptDate</source>
        <translation>%1 (Behalten)</translation>
    </message>
    <message>
        <source>alertDeleteKeptBackupMessage</source>
        <translation>Diese Sicherung ist mit „Behalten“ markiert.</translation>
    </message>
    <message>
        <source>alertDeleteKeptBackupInformativeText</source>
        <translation>Die Aufbewahrungsregel löscht die Sicherung vom %1 nie. Trotzdem löschen?</translation>
    </message>
    <message>
        <source>cliBackupKept</source>
        <translation>Die Sicherung vom %1 (%2) ist mit „Behalten“ markiert.</translation>
    </message>
    <message>
        <source>cliBackupNotKept</source>
        <translation>Die Sicherung vom %1 (%2) ist nicht mehr mit „Behalten“ markiert.</translation>
    </message>
    <message>
        <source>cliDeleteKeptNeedsUnpin</source>
        <translation>Die Sicherung vom %1 ist mit „Behalten“ markiert, was --yes nicht aufhebt: Entfernen Sie die Markierung zuerst mit --unpin, oder löschen Sie ohne --yes, um gefragt zu werden.</translation>
    </message>
    <message>
        <source>cliConfirmDeleteKept</source>
        <translation>Die Sicherung vom %1 ist mit „Behalten“ markiert. Trotzdem löschen? [j/N]</translation>
    </message>
    <message>
        <source>commandLinePin</source>
        <translation>Markiert die Sicherung dieses Datums oder Ordners mit „Behalten“: Die Aufbewahrungsregel löscht sie nie.</translation>
    </message>
    <message>
        <source>commandLineUnpin</source>
        <translation>Entfernt die Markierung „Behalten“ von der Sicherung dieses Datums oder Ordners.</translation>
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
        <translation>Übe&amp;r Stashwell</translation>
    </message>
    <message>
        <source>MainMenu_Stashwell_Stashwell Home Page</source>
        <translation>Stashwell-&amp;Website</translation>
    </message>
    <message>
        <source>MainMenu_Stashwell_Quit Stashwell</source>
        <translation>Stashwell &amp;beenden</translation>
    </message>
    <message>
        <source>MainMenu_File</source>
        <translation>&amp;Datei</translation>
    </message>
    <message>
        <source>MainMenu_File_Back Up Now</source>
        <translation>Jetzt &amp;sichern</translation>
    </message>
    <message>
        <source>MainMenu_File_Restore</source>
        <translation>&amp;Wiederherstellen</translation>
    </message>
    <message>
        <source>MainMenu_File_Show Info</source>
        <translation>&amp;Informationen zeigen</translation>
    </message>
    <message>
        <source>MainMenu_File_Show in Finder</source>
        <translation>Im &amp;Dateimanager zeigen</translation>
    </message>
    <message>
        <source>MainMenu_File_Delete</source>
        <translation>&amp;Löschen</translation>
    </message>
    <message>
        <source>MainMenu_File_Close Window</source>
        <translation>Fenster s&amp;chließen</translation>
    </message>
    <message>
        <source>MainMenu_Window</source>
        <translation>&amp;Fenster</translation>
    </message>
    <message>
        <source>MainMenu_Window_Minimize</source>
        <translation>&amp;Minimieren</translation>
    </message>
    <message>
        <source>MainMenu_Help</source>
        <translation>&amp;Hilfe</translation>
    </message>
    <message>
        <source>MainMenu_Help_Stashwell Home Page</source>
        <translation>Stashwell-&amp;Website</translation>
    </message>
    <message>
        <source>MainMenu_Stashwell_Preferences…</source>
        <translation>&amp;Einstellungen…</translation>
    </message>
</context>
</TS>
