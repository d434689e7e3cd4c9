; The Windows installer: the portable folder less its etc\, into Program Files, with a Start-menu entry and an
; uninstaller. Built by make-deliverables.sh with -DVERSION, -DSOURCE (the folder), -DICON and -DOUTFILE.
Unicode true
SetCompressor /SOLID lzma
!include "x64.nsh"

Name "Tendwell ${VERSION}"
OutFile "${OUTFILE}"
Icon "${ICON}"
UninstallIcon "${ICON}"
InstallDir "$PROGRAMFILES64\Tendwell"
RequestExecutionLevel admin
ShowInstDetails nevershow

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Tendwell"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Function .onInit
    ${IfNot} ${RunningX64}
        MessageBox MB_ICONSTOP "Tendwell needs 64-bit Windows." /SD IDOK
        Abort
    ${EndIf}
FunctionEnd

Section "Tendwell"
    SetOutPath "$INSTDIR"
    ; Without etc\ beside it the program keeps each user's configuration in %APPDATA%\Tendwell\etc.
    File /r /x etc "${SOURCE}\*.*"
    File "/oname=tendwell.ico" "${ICON}"
    WriteUninstaller "$INSTDIR\uninstall.exe"

    SetShellVarContext all
    CreateShortCut "$SMPROGRAMS\Tendwell.lnk" "$INSTDIR\tendwell.exe" "" "$INSTDIR\tendwell.ico"

    ; The 64-bit view, where Windows lists 64-bit programs; the installer itself runs as a 32-bit program.
    SetRegView 64
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Tendwell"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\tendwell.ico"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
    SetShellVarContext all
    Delete "$SMPROGRAMS\Tendwell.lnk"
    ; Each user's %APPDATA%\Tendwell stays theirs.
    RMDir /r "$INSTDIR"
    SetRegView 64
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
