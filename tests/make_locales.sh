#!/bin/sh
# Builds C-library locales for the tests that run Velmora under them, into DIR,
# each once (used with LOCPATH=DIR LC_ALL=NAME):
#   tests/make_locales.sh DIR NAME...        NAME like ps_AF.UTF-8
# Fails, saying why, when localedef is missing or cannot build a locale.
set -u
dir=$1
shift
if ! command -v localedef >/dev/null 2>&1; then
  echo "make_locales: localedef not found: install the Debian package 'locales' (scripts/setup.sh does)" >&2
  exit 1
fi
mkdir -p "$dir" || exit 1
status=0
for name in "$@"; do
  [ -f "$dir/$name/LC_NUMERIC" ] && continue
  # Built aside and renamed into place, so that a reader never sees half a
  # locale and a second run at the same time does no harm.
  work=$(mktemp -d "$dir/.make-$name.XXXXXX") || exit 1
  localedef -i "${name%%.*}" -f "${name#*.}" "$work/$name" >"$work/log" 2>&1
  if [ -f "$work/$name/LC_NUMERIC" ]; then
    mv -T "$work/$name" "$dir/$name" 2>/dev/null || [ -f "$dir/$name/LC_NUMERIC" ] || status=1
  else
    echo "make_locales: localedef -i ${name%%.*} -f ${name#*.} $dir/$name failed:" >&2
    cat "$work/log" >&2
    status=1
  fi
  rm -rf "$work"
done
exit $status
