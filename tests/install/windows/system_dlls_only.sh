#!/bin/sh
# system_dlls_only.sh OBJDUMP PROGRAM.exe...
# Each program imports only DLLs that every Windows 10/11 has: the C++
# runtime, libgcc and winpthreads are linked in, so nothing of mingw-w64 has
# to travel with it.
set -u
objdump=$1
shift
failures=0
for program in "$@"; do
  imports=$("$objdump" -p "$program" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
  [ -n "$imports" ] || { echo "FAIL: $program imports nothing (not a Windows program?)"; failures=$((failures + 1)); }
  for dll in $imports; do
    case "$dll" in
      kernel32.dll | user32.dll | gdi32.dll | advapi32.dll | shell32.dll | comctl32.dll | comdlg32.dll | \
      ole32.dll | oleaut32.dll | msvcrt.dll | ws2_32.dll | setupapi.dll | windowscodecs.dll | uxtheme.dll) ;;
      *) echo "FAIL: $(basename "$program") needs $dll, which Windows does not bring"; failures=$((failures + 1)) ;;
    esac
  done
  echo "$(basename "$program"): $(echo $imports)"
done
exit $failures
