#!/usr/bin/env bash
# Cross-builds the companion server for Windows (x86-64) with MinGW-w64: build-windows/server.exe.
# Needs Debian's g++-mingw-w64-x86-64 (the posix thread model) plus libboost-dev and nlohmann-json3-dev.
# Not part of the test suite; wine64, where installed, can run the result.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="${1:-$here/build-windows}"
cxx=x86_64-w64-mingw32-g++-posix
command -v "$cxx" >/dev/null || { echo "missing $cxx (apt-get install g++-mingw-w64-x86-64)" >&2; exit 1; }

# Only Boost and nlohmann from the host: never the whole of /usr/include.
mkdir -p "$out/include" "$out/obj"
ln -sfn /usr/include/boost "$out/include/boost"
ln -sfn /usr/include/nlohmann "$out/include/nlohmann"

flags=(-std=c++20 -O2 -D_WIN32_WINNT=0x0A00 -DBOOST_ASIO_NO_DEPRECATED
       -I"$here/src" -I"$out/include")
# The phone page as bytes, made by the same host-side script as the CMake build.
cmake -DPHONE_DIR="$here/src/server/phone" -DOUTPUT="$out/phone_assets.cpp" -DGZIP="$(command -v gzip || true)" \
      -P "$here/cmake/embed_phone_assets.cmake"
objects=()
for src in "$here"/src/protocol/*.cpp "$here"/src/server/*.cpp "$out/phone_assets.cpp"; do
  name="$(basename "$src" .cpp)"
  [ "$name" = test_server_main ] && continue
  obj="$out/obj/$name.o"
  if [ ! -f "$obj" ] || [ "$src" -nt "$obj" ]; then
    echo "compiling $name"
    "$cxx" "${flags[@]}" -c "$src" -o "$obj"
  fi
  objects+=("$obj")
done
"$cxx" -static -o "$out/server.exe" "${objects[@]}" -lws2_32 -lmswsock -liphlpapi
echo "built $out/server.exe"
