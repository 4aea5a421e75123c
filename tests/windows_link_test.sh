#!/bin/sh
# quorbe.exe under Wine on a Unix symbolic link: the file the link leads to is converted where it
# lies, the link stays as it was, and no work file is left. Usage: windows_link_test.sh QUORBE.EXE
set -eu
program=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
mkdir other
printf 'a\tb  \n' > other/target.txt
ln -s other/target.txt link.txt
WINEDEBUG=-all wine "$program" link.txt < /dev/null > output.txt
printf 'Converting tabs to spaces in link.txt ...\r\n' | cmp - output.txt
printf 'a       b\r\n' | cmp - other/target.txt
[ -L link.txt ] && [ "$(readlink link.txt)" = other/target.txt ]
[ "$(ls other)" = target.txt ] && [ "$(ls | tr '\n' ' ')" = "link.txt other output.txt " ]
echo "1 passed, 0 failed"
