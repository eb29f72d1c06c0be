#!/usr/bin/env bash
# Runs avcache.exe of one Windows width under Wine and the Linux avcache on
# the same inputs, one subcommand after another, and compares what each
# printed and its exit code, with paths, times, stamps and CRCs masked: the
# tool must say the same on both systems but for the form of its paths.
#
# The inputs: the sample tree (with a name outside the system code page and
# a path longer than 260 units added), the sample rule document and
# settings. The table below scans twice (the cache answers the second pass),
# dumps and verifies the cache files, packs, checks and evaluates the rule
# document, and asks where the library looks. Windows alone: a DLL of the
# other width is named as such, and avcache.exe needs no DLL beside it but
# the library's.
#
# Usage: avcache_windows_vs_linux.sh LINUX_BUILD WINDOWS_BUILD BITS WORK_FOLDER OBJDUMP [WIN32_BUILD]
# (UQ_WINESERVER names the build's wineserver, which stops the test's prefix at the end.)
# With WIN32_BUILD (the 64-bit build names the 32-bit one), the 32-bit tool
# also runs in the 64-bit prefix, where it must say that it sees SysWOW64
# for System32. Prints "avcache comparison skipped:" and succeeds when the
# Linux build has no tool.
set -euo pipefail
linux_build=$1 windows_build=$2 bits=$3 work=$4 objdump=$5 win32_build=${6:-}
source_dir=$(cd "$(dirname "$0")/../.." && pwd)

linux_tool=$linux_build/tools/avcache/avcache
linux_library=$linux_build/libuqavcache.so.1
windows_tool=$windows_build/tools/avcache/avcache.exe
windows_library=$windows_build/uqavcache.dll
wine_run=$windows_build/wine-run
if [ ! -x "$linux_tool" ] || [ ! -e "$linux_library" ]; then
  echo "avcache comparison skipped: no Linux tool in $linux_build (build it first: scripts/test's normal build)"
  exit 0
fi
for needed in "$windows_tool" "$windows_library" "$wine_run"; do
  [ -e "$needed" ] || { echo "missing: $needed" >&2; exit 1; }
done

failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}

# ---- Imports: only system DLLs, the library's own runtime inside ----------------
imports=$("$objdump" -p "$windows_tool" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
echo "avcache.exe imports:" $imports
for dll in $imports; do
  case "$dll" in
    kernel32.dll | msvcrt.dll | bcrypt.dll | shell32.dll | advapi32.dll | user32.dll | ole32.dll | \
      api-ms-win-*.dll) ;;
    *) fail "avcache.exe imports $dll, which is no system DLL" ;;
  esac
done

# ---- The two sandboxes -----------------------------------------------------------
rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
# The Windows tool gets a Wine prefix of its own: the application-data folder
# and drive C of the build's prefix are the unit tests', which empty them.
export UQ_WINE_RUN_PREFIX=$work/wineprefix
# The prefix takes more than a gigabyte: it goes when the test ends (its
# server stopped first), the outputs stay.
remove_prefix() {
  if [ -n "${UQ_WINESERVER:-}" ]; then WINEPREFIX=$UQ_WINE_RUN_PREFIX "$UQ_WINESERVER" -k 2>/dev/null || true; fi
  rm -rf "$UQ_WINE_RUN_PREFIX" "$UQ_WINE_RUN_PREFIX.lock"
}
trap remove_prefix EXIT

# A name outside every single-byte code page, and a folder chain that makes
# the path of the file in it longer than 260 units on either system.
wide_name=$'\xe4\xb8\xad\xe6\x96\x87-\xf0\x9f\x98\x80-\xc3\xbc.txt'
deep=tree/deep
for i in 1 2 3 4 5 6; do deep=$deep/$(printf 'folder%d-%054d' "$i" 0); done

make_side() {  # make_side FOLDER: the inputs, the same on both sides
  local side=$1
  mkdir -p "$side/lib/Data" "$side/appdata" "$side/drive_c" "$side/home" "$side/in"
  cp -R "$source_dir/samples/tree" "$side/tree"
  printf 'a file whose name no ANSI code page holds\n' > "$side/tree/$wide_name"
  mkdir -p "$side/$deep"
  printf 'a file more than 260 units deep\n' > "$side/$deep/deep.txt"
  cp "$source_dir/samples/rules.xml" "$source_dir/samples/trimming.conf" "$source_dir/samples/hot-white.txt" \
    "$source_dir/samples/signers.txt" "$side/in/"
}
linux=$work/linux
windows=$work/windows
make_side "$linux"
make_side "$windows"
cp -L "$linux_library" "$linux/lib/libuqavcache.so.1"
cp "$windows_library" "$windows_tool" "$windows/lib/"

# Variables both sides' runs get as well (NAME=VALUE), besides their own.
extra_env=()
run_linux() {  # run_linux OUT ERR ARGS...
  local out=$1 err=$2; shift 2
  (cd "$linux" && env -u UQ_DATA_DIR -u APPDATA XDG_CONFIG_HOME="$linux/appdata" UQ_DRIVE_C="$linux/drive_c" \
    HOME="$linux/home" "${extra_env[@]}" "$linux_tool" "$@" >"$out" 2>"$err")
}
run_windows() {
  local out=$1 err=$2; shift 2
  (cd "$windows" && env "${extra_env[@]}" "$wine_run" "$windows/lib/avcache.exe" "$@" >"$out" 2>"$err")
}

# The Windows side's application-data folder, as the shell names it there.
appdata=$(cd "$windows" && "$wine_run" cmd /c echo %APPDATA% 2>/dev/null | tr -d '\r')
[ -n "$appdata" ] && [ "$appdata" != "%APPDATA%" ] || { echo "no APPDATA in the Wine prefix" >&2; exit 1; }
appdata_unix=$UQ_WINE_RUN_PREFIX/drive_c/$(printf '%s' "${appdata#?:\\}" | tr '\\' '/')
rm -rf "$appdata_unix/VexoAvScan"
echo "Windows application-data folder: $appdata ($appdata_unix)"

# Paths, times, stamps and CRCs masked; the rest must match. Backslashes
# become "/" (Windows separators, and the Linux tool's escaped "\\" of the
# library's path form), the sandboxes' roots "<root>", their
# application-data folders "<appdata>", drive C "<c>".
windows_root="Z:$windows"
mask() {  # mask SIDE FILE
  local side=$1 file=$2
  local root=$linux appdata_folder=$linux/appdata drive_c=$linux/drive_c
  if [ "$side" = windows ]; then
    root=$windows_root appdata_folder=$(printf '%s' "$appdata" | tr '\\' '/') drive_c=c:
  fi
  sed -e 's/\\\\/\//g' -e 's/\\/\//g' "$file" |
    sed -e "s|$appdata_folder|<appdata>|Ig" -e "s|$drive_c/VexoAvScan|<c>/VexoAvScan|Ig" -e "s|$root|<root>|Ig" \
      -e 's/libuqavcache\.so\.1/<library>/g' -e 's/uqavcache\.dll/<library>/g' -e 's/ (version [0-9.]*)//' \
      -e 's/^time: .*/time: <masked>/' -e 's/last hit [0-9-]* [0-9:]* UTC/last hit <time>/' \
      -e 's/"last_hit":[0-9]*/"last_hit":<time>/' -e 's/CRC-32 0x[0-9a-f]*/CRC-32 <crc>/' \
      -e 's/"body_crc":"0x[0-9a-f]*"/"body_crc":"<crc>"/' \
      -e 's/from XDG_CONFIG_HOME, else HOME\/.config, else APPDATA/<appdata origin>/' \
      -e "s/the shell's application-data folder, else APPDATA/<appdata origin>/" \
      -e 's/ (drive C: is UQ_DRIVE_C)//' \
      -e 's/point UQ_DATA_DIR at a folder that holds them (cmake --install puts the samples in Data beside the library)/<hint>/' \
      -e 's/put them in the folder Data beside the DLL/<hint>/' \
      -e 's|^/dev/null: |<null>: |' -e 's|^NUL: |<null>: |'
}

# One subcommand per line: a name, then its arguments. @LIB@ is the library
# beside each side's tool, @CACHE@ its cache folder, @NULL@ the null device.
table=$(cat <<'TABLE'
help --help
scan-help scan --help
bad-option scan --no-such-option tree
unknown-command scna tree
where-help where --help
pack-help data pack --help
cache-help cache verify --help
config-make config make --from in/trimming.conf -o lib/Data/BB01.data
config-show config show lib/Data/BB01.data
pack-rules data pack in/rules.xml --version 3 -o lib/Data/BC01.data
data-info data info lib/Data/BC01.data
rules-check rules check lib/Data/BC01.data
rules-check-xml rules check --strict in/rules.xml
rules-eval rules eval lib/Data/BC01.data --name setup.exe --path c:\downloads\setup.exe --md5 0123456789abcdef0123456789abcdef
rules-eval-md5 rules eval in/rules.xml --name x.bin --path c:/q/x.bin --md5 ebe0b996ae6a7a746d06a1b5d3fc91f9
hot-build libdata build --white in/hot-white.txt --version 5 -o lib/Data/BE01.data
hot-show libdata show lib/Data/BE01.data
where where --library @LIB@
scan-1 scan -j 2 --library @LIB@ --signers in/signers.txt tree
scan-2 scan -j 3 --library @LIB@ --signers in/signers.txt tree
scan-json scan --json -j 1 --library @LIB@ tree/quarantine tree/downloads/setup.exe
scan-no-save scan -q --no-save --library @LIB@ tree/docs
scan-missing scan --library @LIB@ tree/README.txt no-such-file
cache-info-white cache info @CACHE@/WScanCache
cache-info-black cache info --json @CACHE@/BScanCache
cache-dump-white cache dump @CACHE@/WScanCache
cache-dump-black cache dump --json @CACHE@/BScanCache
cache-verify-white cache verify @CACHE@/WScanCache
cache-verify-black cache verify @CACHE@/BScanCache
cache-verify-not-a-cache cache verify in/rules.xml
cache-info-missing cache info in/no-such-file
from-cache libdata from-cache @CACHE@/WScanCache @CACHE@/BScanCache -o in/from-cache.data --version 9
from-cache-show libdata show in/from-cache.data
unpack data unpack lib/Data/BC01.data -o in/unpacked.xml
unpack-stdout data unpack lib/Data/BC01.data -o -
unpack-null data unpack lib/Data/BC01.data -o @NULL@
TABLE
)

while read -r name rest; do
  [ -n "$name" ] || continue
  read -r -a args <<<"$rest"
  linux_args=() windows_args=()
  for a in "${args[@]}"; do
    l=${a//@LIB@/lib/libuqavcache.so.1}
    l=${l//@CACHE@/$linux/appdata/VexoAvScan}
    l=${l//@NULL@//dev/null}
    w=${a//@LIB@/lib\\uqavcache.dll}
    w=${w//@NULL@/NUL}
    w=${w//@CACHE@/$appdata\\VexoAvScan}
    linux_args+=("$l") windows_args+=("$w")
  done
  mkdir -p "$work/out/$name"
  o=$work/out/$name
  set +e
  run_linux "$o/linux.out" "$o/linux.err" "${linux_args[@]}"
  linux_status=$?
  run_windows "$o/windows.out" "$o/windows.err" "${windows_args[@]}"
  windows_status=$?
  set -e
  echo "== $name: exit $linux_status (Linux), $windows_status (Windows)"
  [ "$linux_status" = "$windows_status" ] || fail "$name: exit code $linux_status on Linux, $windows_status on Windows"
  for stream in out err; do
    mask linux "$o/linux.$stream" >"$o/linux.$stream.masked"
    mask windows "$o/windows.$stream" >"$o/windows.$stream.masked"
    if ! diff -u "$o/linux.$stream.masked" "$o/windows.$stream.masked" >"$o/$stream.diff"; then
      fail "$name: standard $stream differs (- Linux, + Windows):"
      cat "$o/$stream.diff" >&2
    fi
  done
done <<<"$table"

# What the comparison rests on: the fixture's hard cases reached both tools.
grep -qF "$wide_name: white" "$work/out/scan-1/windows.out" || fail "the wide name was not scanned on Windows"
grep -qF "deep.txt: white" "$work/out/scan-1/windows.out" || fail "the deep path was not scanned on Windows"
grep -q "cache)" "$work/out/scan-2/windows.out" || fail "the second scan had no cache answers"
grep -q "Trojan.Sample.Dropper" "$work/out/scan-json/windows.out" || fail "the MD5 black list did not decide"
cmp -s "$windows/in/unpacked.xml" "$source_dir/samples/rules.xml" || fail "data unpack changed the bytes on Windows"
cmp -s "$work/out/unpack-stdout/windows.out" "$source_dir/samples/rules.xml" ||
  fail "data unpack -o - changed the bytes on Windows' standard output"

# ---- Verdict names in the ANSI code page, printed as UTF-8 ---------------------------
# Both sides run with the double-byte code page GBK (936; Wine takes it from
# LC_ALL when the process starts): the library hands a verdict name in it,
# and the tool prints it as UTF-8, in the plain output and the JSON alike.
gbk_name=$'\xe6\x9c\xa8\xe9\xa9\xac.\xe6\xb5\x8b\xe8\xaf\x95'
gbk_file_text='a file black-listed under a name outside ASCII'
for side in "$linux" "$windows"; do
  mkdir -p "$side/gbk/Data" "$side/gbk-tree"
  printf '%s\n' "$gbk_file_text" >"$side/gbk-tree/listed.bin"
  md5=$(md5sum <"$side/gbk-tree/listed.bin" | cut -c1-32)
  printf '<RuleSet><Black><Item md5="%s" sec="3" dan="2" name="%s"/></Black></RuleSet>\n' "$md5" "$gbk_name" \
    >"$side/gbk/rules.xml"
done
cp "$linux/lib/libuqavcache.so.1" "$linux/gbk/"
cp "$windows/lib/uqavcache.dll" "$windows/gbk/"
mkdir -p "$work/out/gbk"
o=$work/out/gbk
run_linux "$o/pack.out" "$o/pack.err" data pack gbk/rules.xml -o gbk/Data/BC01.data ||
  fail "data pack of the GBK rules: $(cat "$o/pack.err")"
run_windows "$o/pack.out" "$o/pack.err" data pack gbk/rules.xml -o gbk/Data/BC01.data ||
  fail "data pack of the GBK rules on Windows: $(cat "$o/pack.err")"
extra_env=(LC_ALL=zh_CN.GBK)
set +e
run_linux "$o/linux.out" "$o/linux.err" scan --no-save --library gbk/libuqavcache.so.1 gbk-tree
linux_status=$?
run_linux "$o/linux.json" "$o/linux.json.err" scan --json --no-save --library gbk/libuqavcache.so.1 gbk-tree
linux_status=$linux_status$?
run_windows "$o/windows.out" "$o/windows.err" scan --no-save --library gbk\\uqavcache.dll gbk-tree
windows_status=$?
run_windows "$o/windows.json" "$o/windows.json.err" scan --json --no-save --library gbk\\uqavcache.dll gbk-tree
windows_status=$windows_status$?
set -e
extra_env=()
echo "== verdict names in GBK: exit $linux_status (Linux), $windows_status (Windows)"
[ "$linux_status" = 11 ] && [ "$windows_status" = 11 ] ||
  fail "the GBK scans: exit codes $linux_status (Linux) and $windows_status (Windows), not 1 and 1"
for side in linux windows; do
  grep -qF "danger level 2 \"$gbk_name\" (MD5 list)" "$o/$side.out" ||
    fail "$side: the GBK verdict name is not printed as UTF-8: $(cat "$o/$side.out")"
  grep -qF "\"name\":\"$gbk_name\"" "$o/$side.json" ||
    fail "$side: the GBK verdict name is not in the JSON as UTF-8: $(cat "$o/$side.json")"
done

# ---- A console: the tool writes wide text, so every name shows as it is ---------------
# Under a pseudo-terminal (script(1)) Wine gives the program a console, whose
# code page here is an OEM one (437): UTF-8 bytes written to it as bytes
# would show as other characters.
if command -v script >/dev/null; then
  console=$(cd "$windows" && script -qec "'$wine_run' '$windows/lib/avcache.exe' scan --no-save \
    --library 'lib\\uqavcache.dll' 'tree/$wide_name'" /dev/null 2>&1 | tr -d '\r') || true
  echo "== console output: $(grep -c . <<<"$console") lines"
  # Wine's console shows a character outside the BMP (the name's emoji, a
  # surrogate pair) as two replacement characters: its text around it is checked.
  grep -qF -e "${wide_name%%-*}-" <<<"$console" && grep -qF -e "-${wide_name##*-}: white" <<<"$console" ||
    fail "the console does not show the wide name: $console"
else
  echo "no script(1): the console output is not checked"
fi

# ---- Windows alone: a DLL of the other width is named as such ----------------------
# A PE header is all the check reads: a file with the other machine's word.
if [ "$bits" = 64 ]; then machine='\x4c\x01' other="32-bit (x86) DLL"; else machine='\x64\x86' other="64-bit (x64) DLL"; fi
{ printf 'MZ'; head -c 58 /dev/zero; printf '\x40\x00\x00\x00'; printf 'PE\x00\x00'; printf "$machine"; head -c 200 /dev/zero; } \
  >"$windows/lib/other-width.dll"
set +e
run_windows "$work/out/other.out" "$work/out/other.err" scan --library lib\\other-width.dll tree/README.txt
status=$?
set -e
echo "== other width: exit $status: $(cat "$work/out/other.err")"
[ "$status" = 2 ] || fail "a DLL of the other width: exit $status, not 2"
grep -qF "$other, and this avcache is $bits-bit" "$work/out/other.err" || fail "a DLL of the other width is not named as such"

# ---- The 32-bit tool on 64-bit Windows: the system folder it sees is SysWOW64 --------
if [ -n "$win32_build" ] && [ -e "$win32_build/tools/avcache/avcache.exe" ]; then
  set +e
  (cd "$windows" && "$wine_run" "$win32_build/tools/avcache/avcache.exe" where \
    --library 'C:\windows\system32\kernel32.dll' >"$work/out/wow64.out" 2>"$work/out/wow64.err")
  status=$?
  set -e
  echo "== the 32-bit tool in the 64-bit prefix: exit $status"
  grep -qi 'read from c:\\windows\\syswow64\\kernel32.dll by this 32-bit tool' "$work/out/wow64.out" ||
    fail "the 32-bit tool does not say that it reads SysWOW64 for System32: $(cat "$work/out/wow64.out")"
  grep -q '^file system view .*32-bit avcache on 64-bit Windows' "$work/out/wow64.out" ||
    fail "the 32-bit tool's where has no file system view line"
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures failures; outputs in $work/out" >&2
  exit 1
fi
echo "avcache.exe ($bits-bit) says what the Linux tool says on every subcommand"
