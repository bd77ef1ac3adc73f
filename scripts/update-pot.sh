#!/usr/bin/env bash
# Writes the message catalogue template from the sources: every text marked
# with _(), wxPLURAL() or wxTRANSLATE(), with the translators' comments, and
# the texts of the file managers' menu extensions.
#   scripts/update-pot.sh [OUTPUT]     (default: po/zelmora.pot)
# The sources are listed sorted and the creation date is dropped, so the
# same sources always give the same file.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/po/zelmora.pot}
cd "$root"
mapfile -t sources < <(find app archive base engine jobs store ui \
  \( -name '*.cpp' -o -name '*.h' -o -name '*.h.in' \) -type f | LC_ALL=C sort)
tmp=$(mktemp)
trap 'rm -f "$tmp"' EXIT
xgettext --language=C++ --from-code=UTF-8 --add-comments=TRANSLATORS: \
  --keyword=_ --keyword=wxPLURAL:1,2 --keyword=wxTRANSLATE \
  --package-name=zelmora --msgid-bugs-address=zelmora --sort-by-file \
  --output="$tmp" "${sources[@]}"
# The file managers' menu extensions speak the same catalogue.
xgettext --language=Python --from-code=UTF-8 --add-comments=TRANSLATORS: --keyword=_ \
  --sort-by-file --join-existing --output="$tmp" packaging/filemanagers/*.py.in
sed -e '/^"POT-Creation-Date:/d' "$tmp" > "$out"
