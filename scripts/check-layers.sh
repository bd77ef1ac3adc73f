#!/usr/bin/env bash
# Fails when a source file includes from a layer above its own. The layers,
# lowest first: base; store, engine, archive (which do not include each
# other); jobs; ui; app.
set -euo pipefail
cd "$(dirname "$0")/.."
rank() {
  case "$1" in
    base) echo 0 ;;
    store|engine|archive) echo 1 ;;
    jobs) echo 2 ;;
    ui) echo 3 ;;
    app) echo 4 ;;
    *) echo -1 ;;
  esac
}
bad=0
for from in base store engine archive jobs ui app; do
  from_rank=$(rank "$from")
  while IFS=: read -r file line text; do
    to=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]+"([a-z]+)\/.*/\1/' <<<"$text")
    to_rank=$(rank "$to")
    [ "$to_rank" -ge 0 ] || continue
    [ "$to" = "$from" ] && continue
    if [ "$to_rank" -gt "$from_rank" ] || { [ "$to_rank" -eq 1 ] && [ "$from_rank" -eq 1 ]; }; then
      echo "$file:$line: $from/ includes $to/ (against the layers)" >&2
      bad=1
    fi
  done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]+"[a-z]+/' "$from" --include='*.h' --include='*.cpp' --include='*.in' || true)
done
if [ "$bad" -ne 0 ]; then
  exit 1
fi
echo "Layers: no include runs upward."
