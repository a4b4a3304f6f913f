#!/usr/bin/env bash
# Cross-builds the companion server for Windows (x86-64) with MinGW-w64, static: <out>/server.exe
# (default build-windows/). Needs Debian's g++-mingw-w64-x86-64-posix plus libboost-dev and
# nlohmann-json3-dev, and libz-mingw-w64-dev for zlib. The test build runs it (NORVA_WINDOWS_CHECKS) and tests the result under wine64.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="${1:-$here/build-windows}"
jobs="${NORVA_JOBS:-2}"
cxx=x86_64-w64-mingw32-g++-posix
command -v "$cxx" >/dev/null || { echo "missing $cxx (apt-get install g++-mingw-w64-x86-64-posix)" >&2; exit 1; }
[ -f /usr/x86_64-w64-mingw32/include/zlib.h ] || { echo "missing zlib for MinGW-w64 (apt-get install libz-mingw-w64-dev)" >&2; exit 1; }

# Only Boost and nlohmann from the host: never the whole of /usr/include.
mkdir -p "$out/include" "$out/obj"
ln -sfn /usr/include/boost "$out/include/boost"
ln -sfn /usr/include/nlohmann "$out/include/nlohmann"

flags=(-std=c++20 -O2 -D_WIN32_WINNT=0x0A00 -DBOOST_ASIO_NO_DEPRECATED -MMD
       -I"$here/src" -I"$out/include")
# The phone page as bytes, made by the same host-side script as the CMake build (rewritten only on change).
cmake -DPHONE_DIR="$here/src/server/phone" -DOUTPUT="$out/phone_assets.cpp.new" -DGZIP="$(command -v gzip || true)" \
      -P "$here/cmake/embed_phone_assets.cmake"
if cmp -s "$out/phone_assets.cpp.new" "$out/phone_assets.cpp"; then rm "$out/phone_assets.cpp.new"
else mv "$out/phone_assets.cpp.new" "$out/phone_assets.cpp"; fi

# An object is stale when its source or any header it included (from the compiler's .d file) is newer.
stale() {
  local src="$1" obj="$2" dep="${2%.o}.d"
  [ -f "$obj" ] && [ -f "$dep" ] || return 0
  [ "$src" -nt "$obj" ] && return 0
  local header
  for header in $(sed -e 's/^[^:]*://' -e 's/\\$//' "$dep"); do
    [ "$header" -nt "$obj" ] && return 0
  done
  return 1
}

objects=()
running=0
# The server's sources sit in one folder per part; each object is named after its folder and file.
for src in "$here"/src/protocol/*.cpp "$here"/src/server/*.cpp "$here"/src/server/*/*.cpp "$out/phone_assets.cpp"; do
  name="$(basename "$(dirname "$src")")_$(basename "$src" .cpp)"
  obj="$out/obj/$name.o"
  objects+=("$obj")
  stale "$src" "$obj" || continue
  echo "compiling $name"
  "$cxx" "${flags[@]}" -c "$src" -o "$obj" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then wait -n; running=$((running - 1)); fi
done
# Every compile must have succeeded.
while [ "$running" -gt 0 ]; do wait -n; running=$((running - 1)); done
# Its icon and version resource, from the same template as the client's; product, company and version are
# the top CMakeLists.txt's own.
read_setting() { sed -n "$1" "$here/CMakeLists.txt" | head -n1; }
version="$(read_setting 's/^project(NorvaDesktop VERSION \([0-9.]*\).*/\1/p')"
company="$(read_setting 's/^set(NORVA_COMPANY "\(.*\)")/\1/p')"
product="$(read_setting 's/^set(NORVA_PRODUCT "\(.*\)")/\1/p')"
IFS=. read -r major minor patch <<<"$version"
sed -e "s|@NORVA_RC_ICON@|$here/packaging/norva-desktop.ico|" -e "s|@NORVA_RC_NAME@|server|" \
    -e "s|@NORVA_RC_FILE@|server.exe|" -e "s|@NORVA_RC_DESCRIPTION@|$product companion server|" \
    -e "s|@NORVA_COMPANY@|$company|g" -e "s|@NORVA_PRODUCT@|$product|" -e "s|@PROJECT_VERSION@|$version|g" \
    -e "s|@PROJECT_VERSION_MAJOR@|$major|g" -e "s|@PROJECT_VERSION_MINOR@|$minor|g" \
    -e "s|@PROJECT_VERSION_PATCH@|$patch|g" "$here/packaging/version.rc.in" >"$out/server.rc"
x86_64-w64-mingw32-windres "$out/server.rc" -O coff -o "$out/obj/server_resources.o"
objects+=("$out/obj/server_resources.o")
"$cxx" -static -o "$out/server.exe" "${objects[@]}" -lz -lbcrypt -lws2_32 -lmswsock -liphlpapi -lshell32
echo "built $out/server.exe"
