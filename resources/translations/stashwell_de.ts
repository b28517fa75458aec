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
    <message>
        <source>alertDeleteBackupMessage</source>
        <translation>Möchten Sie die ausgewählte Sicherung löschen?</translation>
    </message>
    <message>
        <source>alertConfirmInformativeText</source>
        <translation>Ihr Ordner wird mit seinem gesamten Inhalt von der Festplatte entfernt. Das lässt sich nicht rückgängig machen.</translation>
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
        <source>alertBackupNotFoundMessage</source>
        <translation>Der Sicherungsordner wurde nicht gefunden.</translation>
    </message>
    <message>
        <source>alertBackupNotFoundInformativeText</source>
        <translation>Er wurde vielleicht außerhalb von Stashwell verschoben oder gelöscht. Mit „Löschen“ können Sie die Sicherung aus der Liste entfernen.</translation>
    </message>
    <message>
        <source>alertFilesNotCopiedMessage</source>
        <translation>%1 Dateien konnten nicht kopiert werden.</translation>
    </message>
    <message>
        <source>alertFoldersNotReadMessage</source>
        <translation>%1 Ordner konnten nicht gelesen werden; ihr Inhalt fehlt in der Kopie.</translation>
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
</context>
<context>
    <name>MainMenu</name>
    <message>
        <source>MainMenu_Stashwell</source>
        <translation>Stashwell</translation>
    </message>
    <message>
        <source>MainMenu_Stashwell_About Stashwell</source>
        <translation>Über Stashwell</translation>
    </message>
    <message>
        <source>MainMenu_Stashwell_Stashwell Home Page</source>
        <translation>Stashwell-Website</translation>
    </message>
    <message>
        <source>MainMenu_Stashwell_Quit Stashwell</source>
        <translation>Stashwell beenden</translation>
    </message>
    <message>
        <source>MainMenu_File</source>
        <translation>Datei</translation>
    </message>
    <message>
        <source>MainMenu_File_Back Up Now</source>
        <translation>Jetzt sichern</translation>
    </message>
    <message>
        <source>MainMenu_File_Restore</source>
        <translation>Wiederherstellen</translation>
    </message>
    <message>
        <source>MainMenu_File_Show Info</source>
        <translation>Informationen zeigen</translation>
    </message>
    <message>
        <source>MainMenu_File_Show in Finder</source>
        <translation>Im Dateimanager zeigen</translation>
    </message>
    <message>
        <source>MainMenu_File_Delete</source>
        <translation>Löschen</translation>
    </message>
    <message>
        <source>MainMenu_File_Close Window</source>
        <translation>Fenster schließen</translation>
    </message>
    <message>
        <source>MainMenu_Window</source>
        <translation>Fenster</translation>
    </message>
    <message>
        <source>MainMenu_Window_Minimize</source>
        <translation>Minimieren</translation>
    </message>
    <message>
        <source>MainMenu_Help</source>
        <translation>Hilfe</translation>
    </message>
    <message>
        <source>MainMenu_Help_Stashwell Home Page</source>
        <translation>Stashwell-Website</translation>
    </message>
</context>
</TS>
