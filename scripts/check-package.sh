#!/usr/bin/env bash
# Builds the Debian package from an optimised build without sanitizers (its
# own build folder) and checks it without installing it: every file in its
# place, lintian without errors or warnings, the desktop entry and AppStream
# validators, the ".qor" file type and its handler, and the unpacked programs.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
. scripts/build-settings.sh
build=${PACKAGE_BUILD_DIR:-build-package}
zel_configure "$build" -DCMAKE_BUILD_TYPE=Release -DZELMORA_TESTS=OFF -DCMAKE_INSTALL_PREFIX=/usr
cmake --build "$build" -j2 --target package

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
deb="$build/zelmora-file-encryption_${version}_$(dpkg --print-architecture).deb"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
[ -f "$deb" ] || { echo "FAIL: no package $deb"; exit 1; }
echo "== $deb ($(stat -c %s "$deb") bytes)"
dpkg-deb -I "$deb"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

echo "== files"
# Names only: the sixth column on, without a link's target.
dpkg-deb -c "$deb" | sed -E 's/^([^ ]+ +){5}\.//; s/ -> .*$//' > "$scratch/listing"
expected=(
  /usr/bin/ZelmoraFileEncryption
  /usr/bin/zelmora
  /usr/lib/ZelmoraFileEncryption/ZelmoraFileEncryption
  /usr/lib/ZelmoraFileEncryption/ZelmoraFileEncryption.ico
  /usr/lib/ZelmoraFileEncryption/facebook.png
  /usr/lib/ZelmoraFileEncryption/twitter.png
  /usr/lib/ZelmoraFileEncryption/google.png
  /usr/lib/ZelmoraFileEncryption/donate.png
  /usr/lib/ZelmoraFileEncryption/QORA1_6HELP.htm
  "/usr/lib/ZelmoraFileEncryption/TERMS AND CONDITIONS OF USE.htm"
  /usr/share/applications/org.example.ZelmoraFileEncryption.desktop
  /usr/share/mime/packages/org.example.ZelmoraFileEncryption.xml
  /usr/share/metainfo/org.example.ZelmoraFileEncryption.metainfo.xml
  /usr/share/man/man1/zelmora.1.gz
  /usr/share/man/man1/ZelmoraFileEncryption.1.gz
  /usr/share/bash-completion/completions/zelmora
  /usr/share/doc/zelmora-file-encryption/copyright
  /usr/share/doc/zelmora-file-encryption/changelog.gz
  /usr/share/nautilus-python/extensions/zelmora_file_encryption.py
  /usr/share/caja-python/extensions/zelmora_file_encryption.py
  /usr/share/nemo/actions/zelmora-encrypt.nemo_action
  /usr/share/nemo/actions/zelmora-decrypt.nemo_action
  /usr/share/kio/servicemenus/zelmora-encrypt.desktop
  /usr/share/kio/servicemenus/zelmora-decrypt.desktop
)
for size in 16 24 32 48 64 128 256; do
  expected+=("/usr/share/icons/hicolor/${size}x${size}/apps/ZelmoraFileEncryption.png")
  expected+=("/usr/share/icons/hicolor/${size}x${size}/mimetypes/application-x-zelmora-encrypted.png")
done
# One compiled catalogue for each translation in po/.
for po in "$(dirname "$0")"/../po/*.po; do
  [ -e "$po" ] && expected+=("/usr/share/locale/$(basename "$po" .po)/LC_MESSAGES/zelmora.mo")
done
for path in "${expected[@]}"; do
  grep -qxF -- "$path" "$scratch/listing" || fail "missing $path"
done
grep -v '^/usr/' "$scratch/listing" | grep -vx '/' && fail "files outside /usr"
[ "$(dpkg-deb -c "$deb" | grep -c ' ./usr/bin/ZelmoraFileEncryption -> ../lib/ZelmoraFileEncryption/ZelmoraFileEncryption$')" = 1 ] ||
  fail "/usr/bin/ZelmoraFileEncryption is not a link to the program"

[ "$(dpkg-deb -f "$deb" Recommends)" = python3-nautilus ] || fail "the package does not recommend python3-nautilus"

echo "== lintian"
lintian --fail-on error,warning --display-info --pedantic "$deb" || fail "lintian reports errors or warnings"

dpkg-deb -x "$deb" "$scratch/root"
share="$scratch/root/usr/share"

echo "== desktop entry"
desktop-file-validate "$share/applications/org.example.ZelmoraFileEncryption.desktop" || fail "desktop-file-validate"
grep -qx 'Exec=/usr/bin/ZelmoraFileEncryption %F' "$share/applications/org.example.ZelmoraFileEncryption.desktop" ||
  fail "the desktop entry does not start /usr/bin/ZelmoraFileEncryption with files"

echo "== file-manager menus"
# Every menu starts the installed program with all selected paths.
for menu in "$share/nemo/actions/"*.nemo_action "$share/kio/servicemenus/"*.desktop; do
  grep -qx 'Exec=/usr/bin/ZelmoraFileEncryption %F' "$menu" || fail "$menu does not start /usr/bin/ZelmoraFileEncryption with files"
done
for extension in "$share/nautilus-python/extensions/zelmora_file_encryption.py" "$share/caja-python/extensions/zelmora_file_encryption.py"; do
  grep -qx 'PROGRAM = "/usr/bin/ZelmoraFileEncryption"' "$extension" || fail "$extension does not start /usr/bin/ZelmoraFileEncryption"
  /usr/bin/python3 -m py_compile "$extension" || fail "$extension is not valid Python"
done

echo "== AppStream"
appstreamcli validate --no-net "$share/metainfo/org.example.ZelmoraFileEncryption.metainfo.xml" || fail "appstreamcli validate"

echo "== file type"
mkdir -p "$scratch/data"
cp -r "$share/mime" "$scratch/data/"
XDG_DATA_DIRS="$scratch/data" update-mime-database "$scratch/data/mime"
grep -qx '50:application/x-zelmora-encrypted:\*.qor' "$scratch/data/mime/globs2" || fail "*.qor is not application/x-zelmora-encrypted"
grep -qx 'application/x-zelmora-encrypted:application-x-zelmora-encrypted' "$scratch/data/mime/icons" || fail "the file type has no icon of its own"
mkdir -p "$scratch/data/applications"
cp "$share/applications/"*.desktop "$scratch/data/applications/"
update-desktop-database "$scratch/data/applications"
grep -qx 'application/x-zelmora-encrypted=org.example.ZelmoraFileEncryption.desktop;' "$scratch/data/applications/mimeinfo.cache" ||
  fail "the program is not the handler of application/x-zelmora-encrypted"
# What the desktop (GIO) says a .qor file is, with only this package's types.
head -c 4096 /dev/urandom > "$scratch/report.txt.qor"
type=$(XDG_DATA_DIRS="$scratch/data" XDG_DATA_HOME="$scratch/none" gio info -a standard::content-type "$scratch/report.txt.qor" |
  sed -n 's/^ *standard::content-type: //p')
[ "$type" = application/x-zelmora-encrypted ] || fail "GIO sees a .qor file as '$type'"

echo "== icons"
for png in $(cd "$share/icons/hicolor" && ls -d */*/*.png); do
  want=${png%%/*}
  got=$(python3 -c 'import struct,sys; d=open(sys.argv[1],"rb").read(24); print("%dx%d" % struct.unpack(">II", d[16:24]))' "$share/icons/hicolor/$png")
  [ "$got" = "$want" ] || fail "icon $png is $got"
done

echo "== programs from the unpacked tree"
for program in "$scratch/root/usr/bin/zelmora" "$scratch/root/usr/lib/ZelmoraFileEncryption/ZelmoraFileEncryption"; do
  if ldd "$program" | grep -q 'not found'; then fail "$program misses libraries"; fi
done
"$scratch/root/usr/bin/zelmora" --help | grep -q '^Usage: zelmora init' || fail "zelmora --help"
[ "$("$scratch/root/usr/bin/zelmora" --version)" = "zelmora $version" ] || fail "zelmora --version is not $version"
for page in zelmora ZelmoraFileEncryption; do
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$share/man/man1/$page.1.gz" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "manual page $page: $warnings"
done

if [ "$failures" -ne 0 ]; then
  echo "$failures package check(s) failed"
  exit 1
fi
echo "package checks passed: $deb"
