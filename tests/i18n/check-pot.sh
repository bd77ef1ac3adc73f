#!/usr/bin/env bash
# Fails when a text marked for translation in the sources is missing from
# the committed po/zelmora.pot (regenerate it with scripts/update-pot.sh),
# naming the texts; also when the template names a text no source marks.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
fresh=$(mktemp)
trap 'rm -f "$fresh"' EXIT
"$root/scripts/update-pot.sh" "$fresh" 2>/dev/null
status=0
# msgcmp DEF REF: every msgid of REF must be in DEF.
if ! msgcmp --use-untranslated "$root/po/zelmora.pot" "$fresh"; then
  echo "po/zelmora.pot lacks the texts above; run scripts/update-pot.sh" >&2
  status=1
fi
if ! msgcmp --use-untranslated "$fresh" "$root/po/zelmora.pot"; then
  echo "po/zelmora.pot holds texts no source marks any more; run scripts/update-pot.sh" >&2
  status=1
fi
exit $status
