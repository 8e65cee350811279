; k4950.exe on the PATH: the installer adds its folder to the Path of all
; users (HKLM) or of the current user (HKCU), as the options page chose, and
; the uninstaller takes that entry off again, and only that entry, leaving
; the rest of the Path as it was.
;
; A Path value is only ever extended or cut by our own entry, never
; rewritten from a part of it: NSIS holds strings of at most NSIS_MAX_STRLEN
; characters, and a Path it cannot read, or could not write, whole is left
; as it is, with a word to the user. An entry that was there before the
; installation is not ours to take.
;
; Included from CPACK_NSIS_DEFINES, with K4950_UNINSTALL_KEY defined; it uses
; the template's $DO_NOT_ADD_TO_PATH and $ADD_TO_PATH_ALL_USERS, and its
; StrStr, which gives the rest of a string from the first place where
; another is found in it (case-insensitive), or "".

!include "LogicLib.nsh"
!include "WinMessages.nsh"

!define K4950_ALL_ENV 'HKLM "SYSTEM\CurrentControlSet\Control\Session Manager\Environment"'
!define K4950_USER_ENV 'HKCU "Environment"'
; Room for a Path and what is put around it while it is worked on.
!define /math K4950_PATH_ROOM ${NSIS_MAX_STRLEN} - 3

; $R9 "all" or "user": whose Path. Gives it in $R0, and in $R1 "ok", "missing"
; or "unreadable" (there, but not as a string NSIS can hold).
!macro K4950ReadPath un
Function ${un}K4950ReadPath
  ClearErrors
  ${If} $R9 == "all"
    ReadRegStr $R0 ${K4950_ALL_ENV} "Path"
  ${Else}
    ReadRegStr $R0 ${K4950_USER_ENV} "Path"
  ${EndIf}
  StrCpy $R1 "ok"
  ${If} ${Errors}
    ; No such value, or one too long: the list of values tells which.
    StrCpy $R1 "missing"
    StrCpy $R2 0
    ${Do}
      ClearErrors
      ${If} $R9 == "all"
        EnumRegValue $R3 ${K4950_ALL_ENV} $R2
      ${Else}
        EnumRegValue $R3 ${K4950_USER_ENV} $R2
      ${EndIf}
      ${If} ${Errors}
      ${OrIf} $R3 == ""
        ${ExitDo}
      ${EndIf}
      ${If} $R3 == "Path"
        StrCpy $R1 "unreadable"
        ${ExitDo}
      ${EndIf}
      IntOp $R2 $R2 + 1
    ${Loop}
  ${EndIf}
FunctionEnd
!macroend
!insertmacro K4950ReadPath ""
!insertmacro K4950ReadPath "un."

; Writes $R0 as the Path of $R9 (none at all when $R0 is empty) and tells
; the running programs.
!macro K4950WritePath un
Function ${un}K4950WritePath
  ${If} $R0 == ""
    ${If} $R9 == "all"
      DeleteRegValue ${K4950_ALL_ENV} "Path"
    ${Else}
      DeleteRegValue ${K4950_USER_ENV} "Path"
    ${EndIf}
  ${ElseIf} $R9 == "all"
    WriteRegExpandStr ${K4950_ALL_ENV} "Path" $R0
  ${Else}
    WriteRegExpandStr ${K4950_USER_ENV} "Path" $R0
  ${EndIf}
  SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=5000
FunctionEnd
!macroend
!insertmacro K4950WritePath ""
!insertmacro K4950WritePath "un."

!macro K4950PathLeftAlone why
  DetailPrint "The PATH is left as it is: ${why}"
  MessageBox MB_OK|MB_ICONEXCLAMATION "The PATH is left as it is: ${why}$\r$\n$\r$\nk4950.exe is in $INSTDIR." /SD IDOK
!macroend

; As the options page chose; notes in the uninstall entry whose Path got
; the entry, for the uninstaller.
Function K4950AddToPath
  ${If} $DO_NOT_ADD_TO_PATH == "1"
    Return
  ${EndIf}
  StrCpy $R9 "user"
  ${If} $ADD_TO_PATH_ALL_USERS == "1"
    StrCpy $R9 "all"
  ${EndIf}
  Call K4950ReadPath
  ${If} $R1 == "unreadable"
    !insertmacro K4950PathLeftAlone "it is too long for this installer to change safely."
    Return
  ${EndIf}
  StrLen $R3 $R0
  StrLen $R4 $INSTDIR
  IntOp $R5 $R3 + $R4
  ${If} $R5 >= ${K4950_PATH_ROOM}
    !insertmacro K4950PathLeftAlone "with k4950.exe's folder it would be too long for this installer to write."
    Return
  ${EndIf}
  ; On it already: nothing to add, and nothing for the uninstaller to take.
  Push ";$R0;"
  Push ";$INSTDIR;"
  Call StrStr
  Pop $R2
  ${If} $R2 != ""
    Return
  ${EndIf}
  StrCpy $R3 $R0 1 -1
  ${If} $R3 == ";"
    StrCpy $R0 $R0 -1
  ${EndIf}
  ${If} $R0 == ""
    StrCpy $R0 "$INSTDIR"
  ${Else}
    StrCpy $R0 "$R0;$INSTDIR"
  ${EndIf}
  Call K4950WritePath
  WriteRegStr SHCTX "${K4950_UNINSTALL_KEY}" "K4950PathEntry" $R9
FunctionEnd

; Takes off every entry of this folder from the Path that the installer
; added it to, if it did.
Function un.K4950RemoveFromPath
  ReadRegStr $R9 SHCTX "${K4950_UNINSTALL_KEY}" "K4950PathEntry"
  ${If} $R9 != "all"
  ${AndIf} $R9 != "user"
    Return
  ${EndIf}
  Call un.K4950ReadPath
  ${If} $R1 == "missing"
    Return
  ${EndIf}
  StrLen $R3 $R0
  ${If} $R1 == "unreadable"
  ${OrIf} $R3 >= ${K4950_PATH_ROOM}
    !insertmacro K4950PathLeftAlone "it is too long for this uninstaller to change safely; take $INSTDIR off it by hand."
    Return
  ${EndIf}
  StrCpy $R0 ";$R0;"
  StrCpy $R6 0  ; entries taken off
  StrLen $R4 ";$INSTDIR"
  ${Do}
    Push $R0
    Push ";$INSTDIR;"
    Call un.StrStr
    Pop $R2
    ${If} $R2 == ""
      ${ExitDo}
    ${EndIf}
    ; Before the entry, then from the ';' that closes it on.
    StrLen $R3 $R2
    StrCpy $R5 $R0 -$R3
    StrCpy $R2 $R2 "" $R4
    StrCpy $R0 "$R5$R2"
    IntOp $R6 $R6 + 1
  ${Loop}
  ${If} $R6 == 0
    Return
  ${EndIf}
  ; Without the two ';' put around it above.
  StrCpy $R0 $R0 "" 1
  StrCpy $R0 $R0 -1
  Call un.K4950WritePath
FunctionEnd
