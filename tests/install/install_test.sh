#!/usr/bin/env bash
# Installs the build into a scratch DESTDIR and checks what lands there: the
# exact file list, the programs' versions, the desktop entry and the AppStream
# metadata (with their validators), the icons' sizes and the man pages.
#   install_test.sh BUILD_DIR VERSION APP_ID
set -euo pipefail
build=$1
version=$2
id=$3

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
# expect_equal WHAT ACTUAL EXPECTED
expect_equal() {
  if [[ "$2" != "$3" ]]; then
    fail "$1"
    diff <(printf '%s\n' "$3") <(printf '%s\n' "$2") | sed 's/^/    /' || true
  fi
}

DESTDIR="$root" cmake --install "$build" --prefix /usr >/dev/null
usr=$root/usr

expected_files=(
  bin/velmora
  bin/velmora-cli
  libexec/velmora/velmora-decode
  libexec/velmora/velmora-decode-qt
  "share/applications/$id.desktop"
  "share/metainfo/$id.metainfo.xml"
  "share/icons/hicolor/scalable/apps/$id.svg"
)
sizes=(16 24 32 48 64 128 256)
for size in "${sizes[@]}"; do expected_files+=("share/icons/hicolor/${size}x${size}/apps/$id.png"); done
expected_files+=(share/man/man1/velmora.1.gz share/man/man1/velmora-cli.1.gz)
expect_equal "installed files" "$(cd "$root" && find . -type f -printf '%P\n' | sort)" \
  "$(printf 'usr/%s\n' "${expected_files[@]}" | sort)"

# The programs: executable, no search path into the build tree, the one version.
for program in velmora velmora-cli; do
  [[ -x "$usr/bin/$program" ]] || fail "$program is not executable"
  if readelf -d "$usr/bin/$program" | grep -qE 'RUNPATH|RPATH'; then fail "$program keeps a library search path"; fi
  expect_equal "$program --version" "$(env -u DISPLAY QT_QPA_PLATFORM= "$usr/bin/$program" --version)" \
    "$program $version"
done

# Desktop entry.
desktop=$usr/share/applications/$id.desktop
if ! out=$(desktop-file-validate "$desktop" 2>&1) || [[ -n "$out" ]]; then fail "desktop-file-validate: $out"; fi
expect_equal "desktop entry keys" "$(grep -E '^(Exec|Icon|Categories|MimeType)=' "$desktop")" \
  "Exec=velmora %f
Icon=$id
Categories=Graphics;
MimeType=image/jpeg;image/png;image/bmp;image/gif;image/tiff;image/vnd.microsoft.icon;image/wmf;image/emf;"

# AppStream metadata: valid, naming the desktop entry and this version; no
# address of any kind.
metainfo=$usr/share/metainfo/$id.metainfo.xml
if ! out=$(appstreamcli validate --no-net "$metainfo" 2>&1); then fail "appstreamcli validate: $out"; fi
grep -q "<id>$id</id>" "$metainfo" || fail "metainfo: no <id>$id</id>"
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" || fail "metainfo: no launchable"
grep -qE "<release version=\"$version\" date=\"[0-9]{4}-[0-9]{2}-[0-9]{2}\"" "$metainfo" ||
  fail "metainfo: no release $version with a date"
grep -q '<content_rating type="oars-1.1"' "$metainfo" || fail "metainfo: no content rating"
if grep -qE '<url|<screenshot' "$metainfo"; then fail "metainfo: names an address"; fi

# Icons: each PNG as big as its folder says.
for size in "${sizes[@]}"; do
  png=$usr/share/icons/hicolor/${size}x${size}/apps/$id.png
  file "$png" | grep -q "PNG image data, $size x $size," || fail "icon $size: $(file -b "$png")"
done
file "$usr/share/icons/hicolor/scalable/apps/$id.svg" | grep -q SVG || fail "scalable icon is no SVG"

# Man pages: lint-free, and velmora-cli's covers every option its --help lists.
for page in velmora velmora-cli; do
  gz=$usr/share/man/man1/$page.1.gz
  if ! out=$(zcat "$gz" | mandoc -T lint -W warning 2>&1) || [[ -n "$out" ]]; then fail "mandoc $page.1: $out"; fi
  rendered=$(MANWIDTH=80 man -P cat -l "$gz" 2>&1)
  grep -q "^NAME" <<<"$rendered" || fail "man -l $page.1: no NAME section"
  grep -q "velmora $version" <<<"$rendered" || fail "man -l $page.1: no version $version"
done
cli_page=$(MANWIDTH=200 man -P cat -l "$usr/share/man/man1/velmora-cli.1.gz" 2>&1)
for option in $("$usr/bin/velmora-cli" --help | grep -oE -- '--[a-z][a-z-]*' | sort -u); do
  grep -q -- "$option" <<<"$cli_page" || fail "velmora-cli.1 does not describe $option"
done
exit_statuses=$(awk '/^EXIT STATUS/ { on = 1; next } /^[A-Z]/ { on = 0 } on && /^ +[0-9] +[A-Z]/ { print $1 }' <<<"$cli_page")
expect_equal "velmora-cli.1 exit statuses" "$exit_statuses" "$(printf '%s\n' 0 1 2)"

if ((failures)); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "install into DESTDIR: all checks passed"
