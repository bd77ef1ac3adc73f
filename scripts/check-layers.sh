#!/usr/bin/env bash
# Fails when a source file includes from a layer above its own. The layers,
# lowest first: base; store, engine, archive (which do not include each
# other); jobs; ui; app. Also fails when a layer below ui/ includes a
# toolkit header that is not part of wxBase.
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

# Below ui/ the code links wxBase only, so it may include only wxBase
# headers: the ones below, all of them part of libwx_baseu. A window header
# would compile (the include path is the same) and fail only at link time,
# or pull the GUI library in.
wxbase_headers=(
  wx/arrstr.h wx/buffer.h wx/config.h wx/crt.h wx/datetime.h wx/dir.h
  wx/event.h wx/file.h wx/fileconf.h wx/filefn.h wx/filename.h wx/fontenc.h
  wx/intl.h wx/log.h wx/mstream.h wx/sstream.h wx/stdpaths.h wx/stream.h
  wx/strconv.h wx/string.h wx/textfile.h wx/thread.h wx/timer.h
  wx/translation.h wx/uilocale.h wx/utils.h wx/wfstream.h wx/wxcrt.h
  wx/zipstrm.h
)
is_wxbase() {
  local header
  for header in "${wxbase_headers[@]}"; do
    [ "$header" = "$1" ] && return 0
  done
  return 1
}
for from in base store engine archive jobs; do
  while IFS=: read -r file line text; do
    header=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*<([^>]+)>.*/\1/' <<<"$text")
    if ! is_wxbase "$header"; then
      echo "$file:$line: $from/ includes <$header>, a toolkit header outside wxBase (windows belong in ui/)" >&2
      bad=1
    fi
  done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*<wx/' "$from" --include='*.h' --include='*.cpp' --include='*.in' || true)
done

if [ "$bad" -ne 0 ]; then
  exit 1
fi
echo "Layers: no include runs upward, and no window header below ui/."
