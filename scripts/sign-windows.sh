#!/usr/bin/env bash
# Signs Windows programs and installers in place with Authenticode (Debian's
# osslsigncode), for a release whose hosts require signed code:
#   scripts/sign-windows.sh FILE...
# The signing key and its certificate chain come from a PKCS#12 file:
#   BRIMLOCK_SIGN_PFX            the PKCS#12 file
#   BRIMLOCK_SIGN_PASSWORD_FILE  a file whose first line is its password
#   BRIMLOCK_SIGN_TIMESTAMP_URL  optional: an RFC 3161 time-stamping server, so that
#                                a signature stays valid after the certificate expires
# With neither of the first two set it does nothing and exits 0, so an unsigned
# build stays as it was; with only one of them set it refuses (exit 2). Each file is
# signed into a temporary file beside it, which then replaces it, so a failed
# signing leaves the file as it was. Prints the path of each file it signed.
set -euo pipefail

pfx=${BRIMLOCK_SIGN_PFX:-}
password_file=${BRIMLOCK_SIGN_PASSWORD_FILE:-}
timestamp_url=${BRIMLOCK_SIGN_TIMESTAMP_URL:-}

if [ -z "$pfx" ] && [ -z "$password_file" ]; then
  exit 0
fi
if [ -z "$pfx" ] || [ -z "$password_file" ]; then
  echo "sign-windows: set both BRIMLOCK_SIGN_PFX and BRIMLOCK_SIGN_PASSWORD_FILE, or neither" >&2
  exit 2
fi
for file in "$pfx" "$password_file"; do
  [ -r "$file" ] || { echo "sign-windows: cannot read $file" >&2; exit 2; }
done
command -v osslsigncode >/dev/null || { echo "sign-windows: osslsigncode is missing; run scripts/setup.sh" >&2; exit 2; }

options=(-pkcs12 "$pfx" -readpass "$password_file" -h sha256 -n "Brimlock Agent")
[ -z "$timestamp_url" ] || options+=(-ts "$timestamp_url")

for file in "$@"; do
  signed="$file.signing"
  rm -f "$signed"
  # osslsigncode says what it did on standard output; only its errors are wanted.
  if ! osslsigncode sign "${options[@]}" -in "$file" -out "$signed" >/dev/null; then
    rm -f "$signed"
    echo "sign-windows: signing $file failed" >&2
    exit 1
  fi
  chmod --reference="$file" "$signed"
  mv -f "$signed" "$file"
  echo "$file"
done
