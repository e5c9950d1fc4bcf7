#!/usr/bin/env bash
# Makes the fixtures of brimlock_sodium_tests.exe in a new folder with Debian's
# minisign: two key pairs without a password, a file of 5 MiB signed by each (the
# default, prehashed signature), the file with one byte changed after signing, and
# the first signature with its trusted comment edited.
#   tests/wine/sodium/make_fixtures.sh <folder>
set -euo pipefail
dir=$1
mkdir -p "$dir"
cd "$dir"
for key in first second; do
  minisign -G -W -p "$key.pub" -s "$key.key" >/dev/null
done
head -c $((5 * 1024 * 1024 + 17)) /dev/urandom >package.bin
minisign -S -s first.key -m package.bin -t "package.bin signed by the first key" >/dev/null
minisign -S -s second.key -m package.bin -x package.bin.second.minisig -t "package.bin, second key" >/dev/null
# A byte inside a read piece, one higher.
offset=$((3 * 1024 * 1024 + 1000))
byte=$(od -An -tu1 -j "$offset" -N1 package.bin | tr -d ' ')
cp package.bin changed.bin
printf "\\$(printf %03o $(((byte + 1) % 256)))" | dd of=changed.bin bs=1 seek="$offset" conv=notrunc status=none
sed '3s/first key/fifth key/' package.bin.minisig >edited.minisig
