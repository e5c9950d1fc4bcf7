#!/usr/bin/env bash
# Only src/platform/ talks to the operating system: no other file under src/
# includes an OS header (Win32, the MSI API, POSIX). Tests may include them.
#   scripts/check-os-headers.sh [source root, default: this tree]
# Prints each include that breaks the rule as file:line: text and exits with 1;
# otherwise one line with the number of files checked.
set -euo pipefail

root=$(cd "${1:-$(dirname "$0")/..}" && pwd)

# The headers of the systems, as an extended regular expression on the name
# between <> or "": Win32 and its parts, the MSI API, and POSIX and Linux.
win32='windows|winsvc|winbase|winnt|winreg|winerror|winuser|winsock2?|ws2tcpip|ws2def|iphlpapi|iptypes|aclapi|accctrl|sddl|msi|msiquery|msidefs|shlobj|shlwapi|shellapi|objbase|wincrypt|winhttp|wininet|bcrypt|ncrypt|tlhelp32|psapi|userenv|lmcons|ntsecapi|wtsapi32|io|direct|conio|process|winternl'
posix='unistd|fcntl|signal|pthread|dirent|dlfcn|poll|termios|pwd|grp|syslog|netdb|ifaddrs|spawn|sched|semaphore|mntent|utime|libgen|fnmatch|glob|strings'
pattern="^[[:space:]]*#[[:space:]]*include[[:space:]]*[<\"](($win32|$posix)\\.h|(sys|netinet|arpa|net|linux|systemd)/[^>\"]*)[>\"]"

cd "$root"
files=$(find src -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.cpp' -o -name '*.c' -o -name '*.in' \) \
  -not -path 'src/platform/*' | sort)
count=$(printf '%s\n' "$files" | grep -c . || true)
found=0
while IFS= read -r file; do
  [ -n "$file" ] || continue
  while IFS= read -r hit; do
    echo "$file:$hit"
    found=$((found + 1))
  done < <(grep -nE "$pattern" "$file" || true)
done <<<"$files"

if [ "$found" -ne 0 ]; then
  echo "os headers: $found includes of OS headers outside src/platform/ (the platform layer owns them)"
  exit 1
fi
echo "os headers: $count files outside src/platform/ checked, none includes an OS header"
