; The Windows installer of zulweb_scripts, fbcheck and zulpack, made by Debian's makensis from the
; folder packaging/windows/CMakeLists.txt stages (makensis -DSTAGE=<folder> -DVERSION=<x.y.z.w>
; -DOUTFILE=<setup.exe>). The programs go into the product folder (C:\ZUL by default), where they
; find Files\Config.ini and Files\Update.ini as they always have. Silent: setup.exe /S [/D=C:\pasta]
; installs the programs, fbclient.dll and the guides; the scheduled task only when chosen, or with
; /TAREFA on the command line.
Unicode true
; A 64-bit installer: the programs are 64-bit, and Wine64 alone runs it (no 32-bit Wine needed).
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin
!include "FileFunc.nsh"
!include "WordFunc.nsh"
!include "LogicLib.nsh"

Name "Ferramentas do ZUL ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "C:\ZUL"
ShowInstDetails show

Page components
Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section "Programas (zulweb_scripts, fbcheck, zulpack)" SecProgramas
  SectionIn RO
  SetOutPath "$INSTDIR"
  File "${STAGE}\zulweb_scripts.exe"
  File "${STAGE}\fbcheck.exe"
  File "${STAGE}\fbcheck.ini"
  File "${STAGE}\zulpack.exe"
  File "${STAGE}\zulweb-scripts-task.xml"
  SetOutPath "$INSTDIR\docs"
  File /r "${STAGE}\docs\*.*"
  WriteUninstaller "$INSTDIR\desinstalar.exe"
SectionEnd

Section "Cliente do Firebird (fbclient.dll)" SecFbclient
  SetOutPath "$INSTDIR"
  File "${STAGE}\fbclient.dll"
SectionEnd

; Registers the nightly update of this folder with the Task Scheduler, from the task's XML with this
; folder in place of C:\ZUL.
Section /o "Atualização noturna (Agendador de Tarefas)" SecTarefa
  FileOpen $0 "$INSTDIR\zulweb-scripts-task.xml" r
  FileOpen $1 "$PLUGINSDIR\tarefa.xml" w
  ${Do}
    FileRead $0 $2
    ${If} $2 == ""
      ${ExitDo}
    ${EndIf}
    ${WordReplace} "$2" "C:\ZUL" "$INSTDIR" "+" $2
    FileWrite $1 $2
  ${Loop}
  FileClose $0
  FileClose $1
  nsExec::ExecToLog 'schtasks /Create /F /TN "ZUL\zulweb_scripts" /XML "$PLUGINSDIR\tarefa.xml"'
  Pop $0
  ${If} $0 != 0
    DetailPrint "A tarefa agendada não pôde ser registrada (schtasks: $0)"
    SetErrorLevel 2
  ${EndIf}
SectionEnd

Function .onInit
  InitPluginsDir
  ${GetParameters} $0
  ${GetOptions} $0 "/TAREFA" $1
  ${IfNot} ${Errors}
    SectionGetFlags ${SecTarefa} $2
    IntOp $2 $2 | ${SF_SELECTED}
    SectionSetFlags ${SecTarefa} $2
  ${EndIf}
FunctionEnd

Section "Uninstall"
  nsExec::ExecToLog 'schtasks /Delete /F /TN "ZUL\zulweb_scripts"'
  Pop $0
  Delete "$INSTDIR\zulweb_scripts.exe"
  Delete "$INSTDIR\fbcheck.exe"
  Delete "$INSTDIR\fbcheck.ini"
  Delete "$INSTDIR\zulpack.exe"
  Delete "$INSTDIR\fbclient.dll"
  Delete "$INSTDIR\zulweb-scripts-task.xml"
  RMDir /r "$INSTDIR\docs"
  Delete "$INSTDIR\desinstalar.exe"
  ; The folder keeps Files\, the logs and the history: they are the site's, not the installer's.
  RMDir "$INSTDIR"
SectionEnd
