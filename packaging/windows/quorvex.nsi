; quorvex-setup.exe: installs quorvex.exe and quorvex-cli.exe with the README
; and the licences under Program Files\Quorvex, adds a Start-menu entry and an
; uninstaller. Made by make_installer.sh, which passes:
;   QV_VERSION  1.2.3
;   QV_FILES    an include file with the macros QV_INSTALL_FILES and
;               QV_UNINSTALL_FILES (the programs' folder, file by file)
;   QV_ICON     the program's icon
;   QV_OUT      the installer to write
Unicode true
; A 64-bit installer for 64-bit programs (it also runs where only 64-bit
; Windows programs can, such as a wine without its 32-bit part).
Target amd64-unicode
!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "WinVer.nsh"
!include "${QV_FILES}"

!define QV_UNINST_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Quorvex"

Name "Quorvex"
OutFile "${QV_OUT}"
InstallDir "$PROGRAMFILES64\Quorvex"
; Reinstalling goes where the last install went.
InstallDirRegKey HKLM "${QV_UNINST_KEY}" "InstallLocation"
RequestExecutionLevel admin
SetCompressor /SOLID lzma
ManifestSupportedOS Win10
ManifestDPIAware true

VIProductVersion "${QV_VERSION}.0"
VIAddVersionKey /LANG=0 "ProductName" "Quorvex"
VIAddVersionKey /LANG=0 "FileDescription" "Quorvex setup"
VIAddVersionKey /LANG=0 "FileVersion" "${QV_VERSION}"
VIAddVersionKey /LANG=0 "ProductVersion" "${QV_VERSION}"
VIAddVersionKey /LANG=0 "CompanyName" "The Quorvex developers"
VIAddVersionKey /LANG=0 "LegalCopyright" "Copyright 2026 The Quorvex developers"

!define MUI_ICON "${QV_ICON}"
!define MUI_UNICON "${QV_ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\quorvex.exe"

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "Korean"

Function .onInit
    ; The installer itself is 64-bit, so only the version is left to check (Windows 10 is build 10240).
    ${IfNot} ${AtLeastBuild} 10240
        MessageBox MB_ICONSTOP|MB_OK "Quorvex needs Windows 10 or later." /SD IDOK
        Abort
    ${EndIf}
    SetRegView 64
    SetShellVarContext all
FunctionEnd

Function un.onInit
    SetRegView 64
    SetShellVarContext all
FunctionEnd

Section "Quorvex" SecMain
    SectionIn RO
    !insertmacro QV_INSTALL_FILES
    WriteUninstaller "$INSTDIR\uninstall.exe"

    CreateDirectory "$SMPROGRAMS\Quorvex"
    CreateShortcut "$SMPROGRAMS\Quorvex\Quorvex.lnk" "$INSTDIR\quorvex.exe" "" "$INSTDIR\quorvex.exe" 0
    CreateShortcut "$SMPROGRAMS\Quorvex\Uninstall Quorvex.lnk" "$INSTDIR\uninstall.exe"

    WriteRegStr HKLM "${QV_UNINST_KEY}" "DisplayName" "Quorvex"
    WriteRegStr HKLM "${QV_UNINST_KEY}" "DisplayVersion" "${QV_VERSION}"
    WriteRegStr HKLM "${QV_UNINST_KEY}" "Publisher" "The Quorvex developers"
    WriteRegStr HKLM "${QV_UNINST_KEY}" "DisplayIcon" "$INSTDIR\quorvex.exe,0"
    WriteRegStr HKLM "${QV_UNINST_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${QV_UNINST_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKLM "${QV_UNINST_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKLM "${QV_UNINST_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${QV_UNINST_KEY}" "NoRepair" 1
SectionEnd

; Removes only what the installer put there: a folder the user chose that
; holds other files keeps them (and stays).
Section "Uninstall"
    Delete "$SMPROGRAMS\Quorvex\Quorvex.lnk"
    Delete "$SMPROGRAMS\Quorvex\Uninstall Quorvex.lnk"
    RMDir "$SMPROGRAMS\Quorvex"
    !insertmacro QV_UNINSTALL_FILES
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"
    DeleteRegKey HKLM "${QV_UNINST_KEY}"
SectionEnd
