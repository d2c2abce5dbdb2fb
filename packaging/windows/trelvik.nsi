; The Windows installer: trelvik.exe (and trelvik-cli.exe when it is built)
; into Program Files for every user, or into the user's own programs folder
; for one user without administrator rights; a Start-menu entry, an entry in
; Apps & Features, and an uninstaller. Built by CMake (target installer) with
; makensis, which is given:
;   VERSION   the program's version, e.g. 2.0
;   APP_EXE   the path of trelvik.exe
;   CLI_EXE   the path of trelvik-cli.exe, when that program is built
;   ICON      the program's icon
;   OUTFILE   the installer to write
; Silent use: setup.exe /S /CurrentUser (or /AllUsers), and the uninstaller
; with /S.

; A 64-bit installer for a 64-bit program: it also runs under a Wine without
; 32-bit support, as the one the tests use.
Target amd64-unicode
SetCompressor /SOLID lzma

!define APP_NAME "Trelvik"
!define PUBLISHER "The Trelvik developers"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Trelvik"
!define APP_KEY "Software\Trelvik"

; Either mode: an administrator may install for every user; anybody may
; install for themselves.
!define MULTIUSER_EXECUTIONLEVEL Highest
!define MULTIUSER_MUI
!define MULTIUSER_INSTALLMODE_COMMANDLINE
!define MULTIUSER_USE_PROGRAMFILES64
!define MULTIUSER_INSTALLMODE_INSTDIR "${APP_NAME}"
!define MULTIUSER_INSTALLMODE_INSTDIR_REGISTRY_KEY "${APP_KEY}"
!define MULTIUSER_INSTALLMODE_INSTDIR_REGISTRY_VALUENAME "InstallDir"
!define MULTIUSER_INSTALLMODE_DEFAULT_REGISTRY_KEY "${APP_KEY}"
!define MULTIUSER_INSTALLMODE_DEFAULT_REGISTRY_VALUENAME "InstallMode"
!include MultiUser.nsh
!include MUI2.nsh

Name "${APP_NAME} ${VERSION}"
OutFile "${OUTFILE}"
BrandingText "${APP_NAME} ${VERSION}"
VIProductVersion "${VERSION}.0.0"
VIAddVersionKey "ProductName" "${APP_NAME}"
VIAddVersionKey "FileDescription" "${APP_NAME} ${VERSION} setup"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "LegalCopyright" "Copyright (C) 2026 ${PUBLISHER}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\trelvik.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Start ${APP_NAME}"

!insertmacro MULTIUSER_PAGE_INSTALLMODE
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Function .onInit
  !insertmacro MULTIUSER_INIT
FunctionEnd

Function un.onInit
  !insertmacro MULTIUSER_UNINIT
FunctionEnd

Section "Install"
  SetOutPath "$INSTDIR"
  File "/oname=trelvik.exe" "${APP_EXE}"
!ifdef CLI_EXE
  File "/oname=trelvik-cli.exe" "${CLI_EXE}"
!endif
  ; The shipped instrument profiles, where the programs look for them.
  SetOutPath "$INSTDIR\instruments"
  File "${PROFILES_DIR}\*.json"
  ; And the default tuning profile beside them, for the auto-tune.
  SetOutPath "$INSTDIR\tuning"
  File "${TUNING_DIR}\*.json"
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortcut "$SMPROGRAMS\${APP_NAME}.lnk" "$INSTDIR\trelvik.exe" "" "$INSTDIR\trelvik.exe" 0 \
    SW_SHOWNORMAL "" "Tune a UHF two-way radio on the bench"

  ; SHCTX: HKLM for every user, HKCU for one.
  WriteRegStr SHCTX "${APP_KEY}" "InstallDir" "$INSTDIR"
  WriteRegStr SHCTX "${APP_KEY}" "InstallMode" "$MultiUser.InstallMode"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayName" "${APP_NAME}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\trelvik.exe"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe" /$MultiUser.InstallMode'
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /$MultiUser.InstallMode /S'
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  Delete "$INSTDIR\trelvik.exe"
  Delete "$INSTDIR\trelvik-cli.exe"
  ; Only the files it installed: a profile the user put there stays.
  Delete "$INSTDIR\instruments\generic-*.json"
  RMDir "$INSTDIR\instruments"
  Delete "$INSTDIR\tuning\uhf-portable.json"
  RMDir "$INSTDIR\tuning"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${APP_NAME}.lnk"
  DeleteRegKey SHCTX "${UNINSTALL_KEY}"
  DeleteRegKey SHCTX "${APP_KEY}"
SectionEnd
