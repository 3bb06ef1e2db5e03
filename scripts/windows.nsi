; Pilvo's Windows installer, built by scripts/windows:
;   makensis -DVERSION=1.3 -DSOURCE=<deployed folder> -DFILES=<its file list> \
;            -DOUTFILE=<setup.exe> windows.nsi
; FILES holds one "Delete" line per installed file and one "RMDir" line per
; folder, deepest first, so the uninstaller removes exactly what came in.
;
; Installs per user (no administrator needed) or per machine; /CurrentUser
; or /AllUsers choose on the command line, /S installs silently. The
; program keeps config5.sbc in its working folder, so the Start-menu entry
; starts it in Documents\Pilvo (the public Documents for a per-machine
; install), never in the program's own folder.
;
; "Start Pilvo when I sign in" (off unless chosen, or /STARTUP on the
; command line) puts a shortcut in the Startup folder that starts
; "pilvo.exe --connect --retry-minutes 5" in the same folder: for the user, or for everyone
; who signs in after a per-machine install.

; A 64-bit installer for the 64-bit program; it runs where the program can.
Target amd64-unicode
SetCompressor /SOLID lzma

!define APPNAME "Pilvo"
!define UNINSTKEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Pilvo"

!define MULTIUSER_EXECUTIONLEVEL Highest
!define MULTIUSER_MUI
!define MULTIUSER_INSTALLMODE_COMMANDLINE
!define MULTIUSER_INSTALLMODE_INSTDIR "${APPNAME}"
!define MULTIUSER_USE_PROGRAMFILES64
!define MULTIUSER_INSTALLMODE_DEFAULT_REGISTRY_KEY "${UNINSTKEY}"
!define MULTIUSER_INSTALLMODE_DEFAULT_REGISTRY_VALUENAME "InstallMode"
!include MultiUser.nsh
!include MUI2.nsh
!include FileFunc.nsh
!include LogicLib.nsh
!include Sections.nsh

Name "${APPNAME} ${VERSION}"
OutFile "${OUTFILE}"

!insertmacro MULTIUSER_PAGE_INSTALLMODE
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Section "Pilvo" SecProgram
    SectionIn RO
    SetOutPath "$INSTDIR"
    File /r "${SOURCE}\*.*"
    WriteUninstaller "$INSTDIR\uninstall.exe"

    ; $DOCUMENTS follows the install mode: the user's own, or the public one.
    CreateDirectory "$DOCUMENTS\${APPNAME}"
    CreateDirectory "$SMPROGRAMS\${APPNAME}"
    SetOutPath "$DOCUMENTS\${APPNAME}"
    CreateShortCut "$SMPROGRAMS\${APPNAME}\${APPNAME}.lnk" "$INSTDIR\pilvo.exe"
    SetOutPath "$INSTDIR"
    ; An earlier install's choice goes; the next section makes it again.
    Delete "$SMSTARTUP\${APPNAME}.lnk"

    WriteRegStr SHCTX "${UNINSTKEY}" "DisplayName" "${APPNAME}"
    WriteRegStr SHCTX "${UNINSTKEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr SHCTX "${UNINSTKEY}" "DisplayIcon" "$INSTDIR\pilvo.exe"
    WriteRegStr SHCTX "${UNINSTKEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr SHCTX "${UNINSTKEY}" "InstallMode" "$MultiUser.InstallMode"
    WriteRegStr SHCTX "${UNINSTKEY}" "UninstallString" '"$INSTDIR\uninstall.exe" /$MultiUser.InstallMode'
    WriteRegStr SHCTX "${UNINSTKEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /$MultiUser.InstallMode /S'
    WriteRegDWORD SHCTX "${UNINSTKEY}" "NoModify" 1
    WriteRegDWORD SHCTX "${UNINSTKEY}" "NoRepair" 1
SectionEnd

Section /o "Start Pilvo when I sign in" SecStartup
    ; Connects at once, in the working folder of the Start-menu entry, and
    ; tries devices that gave up again every 5 minutes: nobody watches it.
    SetOutPath "$DOCUMENTS\${APPNAME}"
    CreateShortCut "$SMSTARTUP\${APPNAME}.lnk" "$INSTDIR\pilvo.exe" "--connect --retry-minutes 5"
    SetOutPath "$INSTDIR"
SectionEnd

!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
    !insertmacro MUI_DESCRIPTION_TEXT ${SecProgram} "The monitor, the sign simulator and the Start-menu entry."
    !insertmacro MUI_DESCRIPTION_TEXT ${SecStartup} "Starts Pilvo at sign-in and connects to the signs at once, trying again every 5 minutes a device that gave up; after a per-machine install, for everyone who signs in."
!insertmacro MUI_FUNCTION_DESCRIPTION_END

; After the sections, whose numbers it needs.
Function .onInit
    !insertmacro MULTIUSER_INIT
    ${GetParameters} $R0
    ClearErrors
    ${GetOptions} $R0 "/STARTUP" $R1
    ${IfNot} ${Errors}
        !insertmacro SelectSection ${SecStartup}
    ${EndIf}
FunctionEnd

Function un.onInit
    !insertmacro MULTIUSER_UNINIT
FunctionEnd

Section "Uninstall"
    Delete "$SMSTARTUP\${APPNAME}.lnk"
    Delete "$SMPROGRAMS\${APPNAME}\${APPNAME}.lnk"
    RMDir "$SMPROGRAMS\${APPNAME}"
    !include "${FILES}"
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"
    DeleteRegKey SHCTX "${UNINSTKEY}"
    ; The window's placement and CSV name of the user who uninstalls.
    DeleteRegKey HKCU "Software\${APPNAME}"
    ; config5.sbc and the shift logs are the user's: the working folder goes
    ; only when nothing is left in it.
    RMDir "$DOCUMENTS\${APPNAME}"
SectionEnd
