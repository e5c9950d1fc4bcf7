#!/usr/bin/env bash
# Builds the static Windows agent, pvBrimlock.exe, on Debian:
#   scripts/windows-build.sh [build directory, default build/windows]
# 1. fetches the Debian source packages of curl, jsoncpp and libsodium (once: kept
#    under the build directory) through a private apt directory, leaving /etc/apt
#    alone;
# 2. cross-builds them as static libraries with mingw-w64 (curl with Schannel, the
#    system's own TLS, and HTTP and HTTPS only);
# 3. cross-builds the agent and the Windows tests against them;
# 4. packs the zip that operators install from, brimlock-agent-<version>-win64.zip,
#    into the build directory (scripts/package-zip.sh);
# 5. builds the installer, brimlock-agent-<version>-x64.msi, there with wixl
#    (scripts/package-msi.sh).
# 6. packs the check kit, brimlock-windows-checks-<version>.zip, there: what a
#    tester runs on a real Windows host (scripts/package-checks.sh).
# With BRIMLOCK_SIGN_PFX and BRIMLOCK_SIGN_PASSWORD_FILE set (and optionally
# BRIMLOCK_SIGN_TIMESTAMP_URL), the programs, the zip's and the MSI's copies of them
# and the MSI are signed with Authenticode (scripts/sign-windows.sh).
# The last line of the output is the path of pvBrimlock.exe.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$root/build/windows}")
deps=$build/deps
triple=x86_64-w64-mingw32
jobs=${BRIMLOCK_JOBS:-6}

for tool in $triple-gcc-posix $triple-g++-posix $triple-objdump apt-get dpkg-source cmake wixl \
  autoreconf libtoolize make; do
  if ! command -v "$tool" >/dev/null; then
    echo "windows-build: $tool is missing; run scripts/setup.sh" >&2
    exit 2
  fi
done
mkdir -p "$deps"

# --- 1. Debian source packages ------------------------------------------------------
# Each source package as apt-get names it (a binary package stands for its source)
# and the prefix of the folder it unpacks to. Only those whose folder is missing are
# fetched, so a build directory from before a package was added fetches just that one.
sources=("curl curl" "libjsoncpp-dev libjsoncpp" "libsodium-dev libsodium")

# The folder of an unpacked source package, or nothing (also before the first
# fetch, when there is no source folder yet).
source_dir() {
  [ -d "$deps/src" ] || return 0
  find "$deps/src" -mindepth 1 -maxdepth 1 -type d -name "$1-*" | head -n 1
}

# deb-src entries derived from the machine's own binary entries (one-line and deb822
# files alike), in a private apt tree under the build directory.
fetch_sources() {
  local apt=$deps/apt
  rm -rf "$apt" "$deps/src/unpack"
  mkdir -p "$apt/parts" "$apt/lists/partial" "$apt/cache" "$deps/src/unpack"
  local list
  for list in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$list" ] || continue
    sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$list" >>"$apt/parts/derived.list"
  done
  for list in /etc/apt/sources.list.d/*.sources; do
    [ -f "$list" ] || continue
    sed 's/^Types:.*/Types: deb-src/' "$list" >"$apt/parts/$(basename "$list")"
  done
  local options=(-o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$apt/parts"
    -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache" -o Debug::NoLocking=1
    -o APT::Sandbox::User=root)
  apt-get "${options[@]}" -qq update
  local entry package folder dsc
  for entry in "$@"; do
    read -r package folder <<<"$entry"
    rm -f "$deps/src/${folder}_"*
    (cd "$deps/src" && apt-get "${options[@]}" -qq source --download-only "$package")
    # Unpacked with the Debian patches applied (the security fixes among them), aside
    # first: a folder in place is a whole one.
    for dsc in "$deps/src/${folder}_"*.dsc; do
      (cd "$deps/src/unpack" && dpkg-source --no-check -x "../$(basename "$dsc")" >/dev/null)
    done
    mv "$deps/src/unpack/${folder}-"* "$deps/src/"
  done
  rm -rf "$deps/src/unpack"
}
missing=()
for entry in "${sources[@]}"; do
  [ -n "$(source_dir "${entry#* }")" ] || missing+=("$entry")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "windows-build: fetching the source packages of ${missing[*]%% *}"
  mkdir -p "$deps/src"
  fetch_sources "${missing[@]}"
fi
curl_src=$(source_dir curl)
jsoncpp_src=$(source_dir libjsoncpp)
sodium_src=$(source_dir libsodium)

# --- 2. static libraries --------------------------------------------------------------
prefix=$deps/prefix
cross=(-DCMAKE_SYSTEM_NAME=Windows -DCMAKE_SYSTEM_PROCESSOR=x86_64
  -DCMAKE_C_COMPILER=$triple-gcc-posix -DCMAKE_CXX_COMPILER=$triple-g++-posix
  -DCMAKE_RC_COMPILER=$triple-windres -DCMAKE_FIND_ROOT_PATH=/usr/$triple
  -DCMAKE_FIND_ROOT_PATH_MODE_PROGRAM=NEVER -DCMAKE_FIND_ROOT_PATH_MODE_LIBRARY=ONLY
  -DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY -DCMAKE_FIND_ROOT_PATH_MODE_PACKAGE=ONLY
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=$prefix -DBUILD_SHARED_LIBS=OFF)

# The source folder's name and the option list are the cache key: a new source or a
# changed list rebuilds the library. The deps folder itself is not: a copy of it from
# another build directory is used as it is.
build_key() {
  printf '%s\n' "$@" | sed "s|$deps/|deps/|g" | sha256sum | cut -c1-16
}
up_to_date() {
  [ -f "$deps/$1.built" ] && [ "$(cat "$deps/$1.built")" = "$2" ]
}

build_library() {
  local name=$1 source=$2
  shift 2
  local key
  key=$(build_key "$source" "$@")
  up_to_date "$name" "$key" && return
  echo "windows-build: building $name from $(basename "$source")"
  rm -rf "$deps/$name-build"
  local log=$deps/$name-build.log
  if ! { cmake -S "$source" -B "$deps/$name-build" "${cross[@]}" "$@" &&
    cmake --build "$deps/$name-build" -j "$jobs" &&
    cmake --install "$deps/$name-build"; } >"$log" 2>&1; then
    tail -n 40 "$log"
    echo "windows-build: building $name failed (log: $log)" >&2
    exit 1
  fi
  echo "$key" >"$deps/$name.built"
}

# HTTP and HTTPS over Schannel, nothing else: no other protocol, compression,
# HTTP/2, IDN, SSH or LDAP, and no curl tool.
build_library curl "$curl_src" \
  -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF -DBUILD_LIBCURL_DOCS=OFF \
  -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_USE_MBEDTLS=OFF -DCURL_USE_WOLFSSL=OFF \
  -DCURL_USE_BEARSSL=OFF -DCURL_USE_NSS=OFF -DCURL_USE_GNUTLS=OFF \
  -DHTTP_ONLY=ON -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON \
  -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=OFF \
  -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF -DUSE_NGHTTP3=OFF \
  -DUSE_NGTCP2=OFF -DUSE_QUICHE=OFF -DUSE_MSH3=OFF -DCURL_USE_GSSAPI=OFF \
  -DENABLE_UNIX_SOCKETS=OFF -DCURL_DISABLE_COOKIES=OFF -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none
build_library jsoncpp "$jsoncpp_src" \
  -DBUILD_STATIC_LIBS=ON -DBUILD_OBJECT_LIBS=OFF -DJSONCPP_WITH_TESTS=OFF \
  -DJSONCPP_WITH_POST_BUILD_UNITTEST=OFF -DJSONCPP_WITH_PKGCONFIG_SUPPORT=ON \
  -DJSONCPP_WITH_CMAKE_PACKAGE=ON

# libsodium's source package has no configure script: autoreconf makes one, in a
# copy of the source, which stays as Debian ships it. -mxsave lets configure's test
# of _xgetbv compile; without it the test fails quietly, libsodium never learns that
# the system saves the AVX registers, and BLAKE2b runs without AVX2, about a quarter
# slower.
build_autotools() {
  local name=$1 source=$2
  shift 2
  local key
  key=$(build_key "$source" "$@")
  up_to_date "$name" "$key" && return
  echo "windows-build: building $name from $(basename "$source")"
  local dir=$deps/$name-build log=$deps/$name-build.log
  rm -rf "$dir"
  if ! { cp -a "$source" "$dir" &&
    (cd "$dir" && autoreconf -ivf && ./configure --host=$triple --prefix="$prefix" "$@" &&
      make -j "$jobs" && make install); } >"$log" 2>&1; then
    tail -n 40 "$log"
    echo "windows-build: building $name failed (log: $log)" >&2
    exit 1
  fi
  echo "$key" >"$deps/$name.built"
}
build_autotools libsodium "$sodium_src" CC=$triple-gcc-posix \
  --disable-shared --enable-static --disable-dependency-tracking CFLAGS="-O2 -mxsave"
if ! grep -q '^checking if _xgetbv() is available... yes' "$deps/libsodium-build.log"; then
  echo "windows-build: libsodium was configured without _xgetbv: its AVX2 code would never run" >&2
  exit 1
fi

# --- 3. the agent -----------------------------------------------------------------------
agent=$build/agent
cmake -S "$root" -B "$agent" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_EXE_LINKER_FLAGS_RELEASE=-s -DBRIMLOCK_WIN32_DEPS="$prefix" >/dev/null
cmake --build "$agent" -j "$jobs"
exe=$agent/src/app/pvBrimlock.exe
actions=$agent/src/msi_actions/brimlock_msi_actions.dll
update_installer=$agent/src/update/brimlock-update-installer.exe

# Nothing beyond Windows' own DLLs.
allowed='^(kernel32|advapi32|ws2_32|crypt32|bcrypt|secur32|user32|shell32|shlwapi|iphlpapi|msvcrt|ole32|wldap32|normaliz|userenv)\.dll$'
# The installer's DLL and the update installer also use the installer's own msi.dll.
for program in "$exe" "$actions" "$update_installer"; do
  pattern=$allowed
  [ "$program" = "$exe" ] || pattern="$allowed|^msi\.dll\$"
  extra=$($triple-objdump -p "$program" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z' | grep -Ev "$pattern" || true)
  if [ -n "$extra" ]; then
    echo "windows-build: $(basename "$program") needs DLLs that Windows lacks: $extra" >&2
    exit 1
  fi
done

# Signed with Authenticode when BRIMLOCK_SIGN_PFX and BRIMLOCK_SIGN_PASSWORD_FILE are
# set (scripts/sign-windows.sh), before any update package is made of them, so
# that what an update installs is signed too. The zip and the MSI sign their own
# stripped copies, and the MSI itself.
bash "$root/scripts/sign-windows.sh" "$exe" "$update_installer" >&2

# --- 4. the zip -------------------------------------------------------------------------
zip_file=$(bash "$root/scripts/package-zip.sh" "$exe" "$build" | tail -n 1)
echo "windows-build: $zip_file"

# --- 5. the installer -------------------------------------------------------------------
msi_file=$(bash "$root/scripts/package-msi.sh" "$exe" "$actions" "$build" | tail -n 1)
echo "windows-build: $msi_file"

# --- 6. the check kit -------------------------------------------------------------------
checks_file=$(bash "$root/scripts/package-checks.sh" "$exe" "$actions" \
  "$agent/tests/platform/brimlock_platform_tests.exe" "$msi_file" "$build" | tail -n 1)
echo "windows-build: $checks_file"
echo "$exe"
