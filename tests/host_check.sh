#!/bin/sh
# A short check of a build that cannot run the test suite: a plain conversion, a symbolic link
# followed to its file, an access list carried exactly, and a file no one may write kept as it
# was, with the converted text in the work file. Usage: host_check.sh QUORBE
set -eu
program=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
passed=0
converted=$(printf 'a       b\r\n')

printf 'a\tb  \n' > NOTES.TXT
"$program" NOTES.TXT < /dev/null > output.txt
printf 'Converting tabs to spaces in NOTES.TXT ...\r\n' | cmp - output.txt
[ "$(cat NOTES.TXT)" = "$converted" ]
passed=$((passed + 1))

mkdir other
printf 'a\tb  \n' > other/target.txt
ln -s other/target.txt link.txt
"$program" link.txt < /dev/null > output.txt
[ "$(cat other/target.txt)" = "$converted" ] && [ "$(readlink link.txt)" = other/target.txt ]
[ "$(ls other)" = target.txt ]
passed=$((passed + 1))

if command -v setfacl > /dev/null && printf 'a\tb\n' > ACL.TXT && setfacl -m u:1234:rw- ACL.TXT 2> /dev/null; then
  before=$(getfacl --omit-header --numeric ACL.TXT)
  "$program" ACL.TXT < /dev/null > output.txt
  [ "$(getfacl --omit-header --numeric ACL.TXT)" = "$before" ]
  passed=$((passed + 1))
else
  echo "access lists: skipped, no setfacl or no access lists on this file system"
fi

printf 'a\tb  \n' > KEPT.TXT
chmod 444 KEPT.TXT
status=0
"$program" KEPT.TXT < /dev/null > output.txt || status=$?
[ "$status" -eq 1 ]
grep -q 'Cannot replace KEPT.TXT; the converted text is in ./TMP0.\$\$\$' output.txt
[ "$(cat KEPT.TXT)" = "$(printf 'a\tb  ')" ] && [ "$(cat TMP0.\$\$\$)" = "$converted" ]
passed=$((passed + 1))

echo "$passed passed, 0 failed"
