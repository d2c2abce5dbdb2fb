#!/bin/sh
# trelvik-cli.exe reads the radio into a file whose name is outside the ANSI
# code page (Пётр.trelvik-block): the file must appear under that very name.
#
#   cli_file_named_in_utf8.sh WITH_SIM_COM_PORT HOST_SIM WINE_RUN WINEPREFIX CLI
set -u
with_sim=$1
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
name='Пётр.trelvik-block'
windows_path=$(printf 'Z:%s/%s' "$work" "$name" | tr / '\\')
LANG=C.UTF-8 LC_ALL=C.UTF-8 "$with_sim" "$1" "$2" "$3" "$4" --port @COM@ read -o "$windows_path" >"$work/out" 2>&1
status=$?
if [ $status -ne 0 ]; then
  cat "$work/out" >&2
  echo "trelvik-cli.exe ended with $status" >&2
  exit 1
fi
if [ ! -f "$work/$name" ]; then
  echo "no file $work/$name; the folder holds:" >&2
  ls -la "$work" >&2
  exit 1
fi
grep -q '^block ' "$work/$name" 2>/dev/null || head -3 "$work/$name"
echo "saved as $name"
