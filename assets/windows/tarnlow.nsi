; Tarnlow's Windows installer (NSIS 3). scripts/windows-installer.sh makes it:
;   makensis -DVERSION=1.3.2 -DDEPLOY=<folder> -DFILES=<folder> -DSOURCE=<checkout>
;            -DSIZE_KB=<size> -DOUTFILE=<Tarnlow-1.3.2-setup.exe> assets/windows/tarnlow.nsi
; DEPLOY is the program's folder as it is to be installed; FILES holds the
; two lists made from it (install.nsh, uninstall.nsh), so that the
; uninstaller removes exactly what the installer put there and nothing a
; user added (the settings under %APPDATA%\Tarnlow stay).
;
; Run by the program's updater as "Tarnlow-x-setup.exe /S" the moment the
; old program starts to quit: it waits for the installed programs to end,
; removes the old version through its own uninstaller, then installs.

!ifndef VERSION | DEPLOY | FILES | SOURCE | SIZE_KB | OUTFILE
  !error "give -DVERSION, -DDEPLOY, -DFILES, -DSOURCE, -DSIZE_KB and -DOUTFILE (scripts/windows-installer.sh)"
!endif

Unicode true
; A 64-bit installer: Debian's default 32-bit stubs need wine32 under Wine,
; and a 64-bit process sees the 64-bit registry and Program Files as they are.
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin
ManifestDPIAware true

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Tarnlow"
; The window when the deploy folder has it, else the console program.
!if /FileExists "${DEPLOY}/tarnlow.exe"
  !define MAIN_EXE "tarnlow.exe"
!else
  !define MAIN_EXE "tarnlow-console.exe"
!endif

Name "Tarnlow ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Tarnlow"
; An update goes where the installed version is.
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "Tarnlow ${VERSION}"

!include "MUI2.nsh"
!include "LogicLib.nsh"

!define MUI_ICON "${SOURCE}/assets/logo.ico"
!define MUI_UNICON "${SOURCE}/assets/logo.ico"
!define MUI_ABORTWARNING
!insertmacro MUI_PAGE_LICENSE "${SOURCE}/LICENSE"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductName" "Tarnlow"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileDescription" "Tarnlow installer"
VIAddVersionKey /LANG=${LANG_ENGLISH} "LegalCopyright" "GNU AGPL-3.0-or-later"

; Waits until no installed Tarnlow program runs, for at most 30 s: a
; running program's file cannot be opened for writing on Windows. A
; silent run that still finds one aborts (exit code 2); others may retry.
!macro WAIT_FOR_PROGRAMS un
Function ${un}WaitForPrograms
  Push $0
  Push $1
  Push $2
  StrCpy $1 0
  retry:
    StrCpy $2 ""
    ${If} ${FileExists} "$INSTDIR\tarnlow.exe"
      ClearErrors
      FileOpen $0 "$INSTDIR\tarnlow.exe" a
      ${If} ${Errors}
        StrCpy $2 "tarnlow.exe"
      ${Else}
        FileClose $0
      ${EndIf}
    ${EndIf}
    ${If} $2 == ""
    ${AndIf} ${FileExists} "$INSTDIR\tarnlow-console.exe"
      ClearErrors
      FileOpen $0 "$INSTDIR\tarnlow-console.exe" a
      ${If} ${Errors}
        StrCpy $2 "tarnlow-console.exe"
      ${Else}
        FileClose $0
      ${EndIf}
    ${EndIf}
    ${If} $2 != ""
      ${If} $1 < 60
        IntOp $1 $1 + 1
        Sleep 500
        Goto retry
      ${EndIf}
      MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
        "Tarnlow ($2) is still running. Close it, then retry." /SD IDCANCEL IDRETRY again
      SetErrorLevel 2
      Quit
      again:
        StrCpy $1 0
        Goto retry
    ${EndIf}
  Pop $2
  Pop $1
  Pop $0
FunctionEnd
!macroend
!insertmacro WAIT_FOR_PROGRAMS ""
!insertmacro WAIT_FOR_PROGRAMS "un."

Function .onInit
  SetRegView 64
  SetShellVarContext all
FunctionEnd

Function un.onInit
  SetRegView 64
  SetShellVarContext all
FunctionEnd

Section "Tarnlow" SecMain
  SectionIn RO
  Call WaitForPrograms
  ; The old version's own uninstaller, in place (_?=) so that it is waited
  ; for: what the new version no longer ships does not stay behind. Only
  ; Tarnlow's (its marker beside it): a folder of another program's keeps
  ; its own uninstaller unrun. When it fails, nothing is installed over it.
  ${If} ${FileExists} "$INSTDIR\Uninstall.exe"
  ${AndIf} ${FileExists} "$INSTDIR\tarnlow-installed"
    ClearErrors
    ExecWait '"$INSTDIR\Uninstall.exe" /S _?=$INSTDIR' $0
    ${If} ${Errors}
    ${OrIf} $0 != 0
      IfSilent +2
        MessageBox MB_ICONSTOP "The installed Tarnlow could not be removed before the update (code $0)."
      Abort
    ${EndIf}
  ${EndIf}

  SetOverwrite on
  !include "${FILES}/install.nsh"

  ; Beside the program: it keeps its settings and log under %APPDATA%\Tarnlow,
  ; wherever it was installed (app_paths: is_installed).
  FileOpen $0 "$INSTDIR\tarnlow-installed" w
  FileWrite $0 "Installed by the Tarnlow ${VERSION} installer.$\r$\n"
  FileClose $0

  WriteUninstaller "$INSTDIR\Uninstall.exe"
  CreateShortcut "$SMPROGRAMS\Tarnlow.lnk" "$INSTDIR\${MAIN_EXE}" "" "$INSTDIR\${MAIN_EXE}" 0

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Tarnlow"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Tarnlow developers"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${MAIN_EXE}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" ${SIZE_KB}
SectionEnd

Section "Uninstall"
  Call un.WaitForPrograms
  !include "${FILES}/uninstall.nsh"
  Delete "$INSTDIR\tarnlow-installed"
  Delete "$SMPROGRAMS\Tarnlow.lnk"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  Delete "$INSTDIR\Uninstall.exe"
  ; Only when empty: a file someone put there stays, with its folder.
  RMDir "$INSTDIR"
SectionEnd
