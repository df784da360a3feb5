#!/usr/bin/env bash
# What the desktop sees of an installation: the entry, the metainfo, the man
# page and the icons pass their validators and land in their places; the
# Debian package names the libraries and runs from wherever it is unpacked;
# the window shows the icon and the class the entry names.
#   desktop_files_test.sh BINARY SOURCE_DIR
set -u
. "$(dirname "$0")/desktop_session.sh"
bin=$(readlink -f "$1")
src=$(readlink -f "${2:-$(dirname "$0")/..}")
desktop_begin desktop-file-validate appstreamcli man cpack dpkg-deb dpkg-shlibdeps objdump od
build=$(dirname "$bin")
while [ "$build" != / ] && [ ! -f "$build/CMakeCache.txt" ]; do build=$(dirname "$build"); done
[ -f "$build/CMakeCache.txt" ] || { echo "FAILED: no build tree above $bin"; exit 1; }

. "$(dirname "$0")/check.sh"
quiet() { [ ! -s "$1" ] || { sed 's/^/  | /' "$1"; false; }; }

id=io.github.whorlcraft.Whorlcraft
entry="$src/data/desktop/$id.desktop"
sizes="16 22 24 32 48 64 128 256 512"
version=$("$bin" --version | cut -d' ' -f2)

# --- the installation ---------------------------------------------------------
cmake --install "$build" --prefix "$work/usr" >"$work/install.log" 2>&1
check "cmake --install succeeds" [ $? -eq 0 ]
expected="bin/whorlcraft share/applications/$id.desktop share/metainfo/$id.metainfo.xml
  share/man/man6/whorlcraft.6 share/whorlcraft/Palettes/list.txt share/whorlcraft/demo.txt"
for n in $sizes; do expected="$expected share/icons/hicolor/${n}x$n/apps/whorlcraft.png"; done
missing=""
for f in $expected; do [ -f "$work/usr/$f" ] || missing="$missing $f"; done
check "every file in its place (missing:${missing:- none})" [ -z "$missing" ]
check "the desktop files are not copied into the program's data too" \
  test ! -e "$work/usr/share/whorlcraft/desktop" -a ! -e "$work/usr/share/whorlcraft/icons"

# The IHDR: bytes 16-23 hold the width and height, big-endian.
for n in $sizes; do
  f="$work/usr/share/icons/hicolor/${n}x$n/apps/whorlcraft.png"
  [ -f "$f" ] || continue
  magic=$(od -An -tx1 -N8 "$f" | tr -d ' \n')
  read -r w h < <(od -An -tu1 -j16 -N8 "$f" | awk '{ print $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8 }')
  check "the ${n}x$n icon is a PNG of that size (got ${w}x$h)" \
    test "$magic" = 89504e470d0a1a0a -a "$w" = "$n" -a "$h" = "$n"
done

# --- the entry, the metainfo, the man page -------------------------------------
desktop-file-validate "$work/usr/share/applications/$id.desktop" >"$work/dfv.txt" 2>&1
check "desktop-file-validate passes with nothing to say" quiet "$work/dfv.txt"
key() { sed -n "s/^$1=//p" "$entry"; }
check "the entry runs whorlcraft with the icon of that name" \
  test "$(key Exec)" = "whorlcraft %f" -a "$(key Icon)" = whorlcraft -a "$(key Terminal)" = false
# A file manager opens a saved picture with it: the picture replays.
check "the entry opens PNG pictures" grep -qx 'MimeType=\(.*;\)\?image/png;.*' "$entry"
meta="$work/usr/share/metainfo/$id.metainfo.xml"
appstreamcli validate --no-net "$meta" >"$work/asv.txt" 2>&1; code=$?
grep -E '^[EWI]:' "$work/asv.txt" >"$work/asv-notes.txt"
check "appstreamcli validate passes (code $code) with no notes" test $code -eq 0 -a ! -s "$work/asv-notes.txt"
[ -s "$work/asv-notes.txt" ] && cat "$work/asv.txt"
check "the metainfo launches the entry by its name" grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$meta"
check "the metainfo's release is the program's version ($version)" grep -q "<release version=\"$version\"" "$meta"

page="$work/usr/share/man/man6/whorlcraft.6"
LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" >"$work/man.txt" 2>"$work/man-err.txt"
check "the man page renders without warnings" quiet "$work/man-err.txt"
for section in NAME SYNOPSIS DESCRIPTION OPTIONS KEYS FILES "EXIT STATUS" EXAMPLES; do
  grep -q "^$section\$" "$work/man.txt" || { echo "  no section $section"; fail=1; }
done
# Every option of --help, and every key of the README's table, has its entry.
absent=""
for opt in $("$bin" --help | grep -oE '^  --[a-z-]+' | sort -u); do
  grep -qE "^ {7}$opt( |,|\$)" "$work/man.txt" || absent="$absent $opt"
done
check "the man page describes every option of --help (absent:${absent:- none})" [ -z "$absent" ]
keys=$(sed -n 's/^| \([^|]*[^ |]\) *| \(held\|pressed\) |.*/\1/p' "$src/README.md" | sed 's# / #\n#g')
sed -n '/^KEYS$/,/^[A-Z]/p' "$work/man.txt" >"$work/man-keys.txt"
absent=""
while read -r k; do
  [ -n "$k" ] && ! grep -qE "^ {7}(.* / )?$k( |\$)" "$work/man-keys.txt" && absent="$absent $k"
done <<<"$keys"
check "the man page's KEYS name every key of the README ($(wc -w <<<"$keys") keys; absent:${absent:- none})" \
  test -z "$absent" -a "$(wc -w <<<"$keys")" -gt 20

# --- the Debian package ---------------------------------------------------------
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/pkg" >"$work/cpack.log" 2>&1
deb=$(ls "$work"/pkg/*.deb 2>/dev/null | head -1)
check "cpack -G DEB makes a package" test -n "$deb"
[ -n "$deb" ] || { cat "$work/cpack.log"; exit 1; }
depends=$(dpkg-deb -f "$deb" Depends)
echo "  Depends: $depends"
# libepoxy opens libEGL and libGL itself, so no link names them.
names="libsdl2 libepoxy libfreetype libfontconfig libpng libegl1 libgl1 fonts-dejavu-core libgl1-mesa-dri libegl-mesa0"
# The libraries the program links, FFmpeg's among them once it links them.
for so in $(objdump -p "$bin" 2>/dev/null | awk '/NEEDED/ { print $2 }'); do
  case "$so" in libav*|libsw*) names="$names ${so%%.so*}" ;; esac
done
absent=""
for n in $names; do grep -q "\(^\|, \)$n" <<<"$depends" || absent="$absent $n"; done
check "Depends names the libraries and the run-time packages (absent:${absent:- none})" [ -z "$absent" ]
check "the package installs under /usr" test "$(dpkg-deb -c "$deb" | grep -c ' \./usr/bin/whorlcraft$')" = 1

root="$work/unpacked"
dpkg-deb -x "$deb" "$root"
# A palette only the unpacked copy lists: the run's dump shows whose data it read.
pals="$root/usr/share/whorlcraft/Palettes"
cp "$pals/$(head -1 "$pals/list.txt")" "$pals/zz_unpacked.txt" && echo zz_unpacked.txt >>"$pals/list.txt"
(cd "$work" && "$root/usr/bin/whorlcraft" --headless --steps 5 --renderer software --size 64x64 \
  --dump-at-exit "$work/state.json") >"$work/run.out" 2>"$work/run.err"; code=$?
check "the unpacked program runs (exit $code)" [ $code -eq 0 ]
check "it reads the palettes beside it" grep -q '"zz_unpacked.txt"' "$work/state.json"
grep -i palette "$work/run.err" >"$work/palette-err.txt"
check "no palette complaint" quiet "$work/palette-err.txt"
check "the package carries its copyright file" test -s "$root/usr/share/doc/whorlcraft/copyright"
synopsis=$(dpkg-deb -f "$deb" Description | head -1)
check "the description does not repeat its synopsis" \
  test "$(dpkg-deb -f "$deb" Description | grep -cxF " $synopsis")" = 0
# An installed copy whose data is gone says so, naming its own folder, and
# never reads the build tree's.
rm -rf "$root/usr/share/whorlcraft"
(cd "$work" && "$root/usr/bin/whorlcraft" --headless --steps 2 --renderer software --size 64x64 \
  --dump-at-exit "$work/bare.json") >/dev/null 2>"$work/bare.err"
check "without its data it names the folder it looked in" grep -qF "$root/usr/share/whorlcraft/Palettes" "$work/bare.err"
check "and takes no palette from the build tree" grep -qF '"palind":["built-in grey"]' "$work/bare.json"

# --- the window's icon and class ---------------------------------------------------
desktop_start 1024x768
printf 'step 1\n' >"$work/script.txt"
for program in "$bin" "$root/usr/bin/whorlcraft"; do
  where=$([ "$program" = "$bin" ] && echo "build tree" || echo "unpacked package")
  "$program" --windowed --size 320x240 --renderer software --script "$work/script.txt" \
    >/dev/null 2>"$work/window.err" & ppid=$!
  for _ in $(seq 300); do grep -q "live input from now on" "$work/window.err" 2>/dev/null && break; sleep 0.1; done
  # The icon is set before the first frame, so it is there once input is live.
  icon=$(xprop -name Whorlcraft _NET_WM_ICON 2>/dev/null | head -c 200)
  class=$(xprop -name Whorlcraft WM_CLASS 2>/dev/null | sed -n 's/.*", "\(.*\)"$/\1/p')
  check "$where: the window shows a 64x64 icon" grep -qE 'Icon \(64 x 64\)|= 64, 64,' <<<"$icon"
  check "$where: the window's class is the entry's StartupWMClass ($class)" test "$class" = "$(key StartupWMClass)"
  kill -TERM "$ppid"
  for _ in $(seq 100); do kill -0 "$ppid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$ppid" 2>/dev/null && { echo "FAILED: $where: SIGTERM did not end the window"; fail=1; kill -KILL "$ppid"; }
  wait "$ppid"; ppid=""
done

[ $fail -eq 0 ] && echo "all desktop checks passed"
exit $fail
