#!/usr/bin/env bash
# Every translation in po/ compiles under msgfmt --check and is complete:
# no untranslated or fuzzy message, and no text of the template missing.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
status=0
found=0
for po in "$root"/po/*.po; do
  [ -e "$po" ] || continue
  found=1
  name=$(basename "$po")
  if ! stats=$(LC_ALL=C msgfmt --check --statistics -o /dev/null "$po" 2>&1); then
    echo "$name: msgfmt --check fails:" >&2
    echo "$stats" >&2
    status=1
    continue
  fi
  echo "$name: $stats"
  case $stats in
    *untranslated*|*fuzzy*) echo "$name is not complete" >&2; status=1 ;;
  esac
  if ! msgcmp "$po" "$root/po/zelmora.pot" >/dev/null 2>&1; then
    echo "$name lacks texts of po/zelmora.pot; run msgmerge --update $name zelmora.pot and translate them" >&2
    status=1
  fi
done
[ "$found" = 1 ] || { echo "no translation in po/" >&2; exit 1; }
exit $status
