#!/bin/sh
# quorbe.exe under Wine on a Unix symbolic link: the file the link leads to is converted where it
# lies, the link stays as it was, and no work file is left; a link to a FIFO that holds text, or to
# a device, is not found, and nothing is read from it. Usage: windows_link_test.sh QUORBE.EXE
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
rm output.txt
mkfifo pipe.fifo
ln -s pipe.fifo pipe.txt
ln -s /dev/null device.txt
# Held open for reading and writing, the FIFO keeps its text until someone reads it.
exec 3<>pipe.fifo
printf 'a\tb\n' >&3
for name in pipe.txt device.txt; do
  status=0
  WINEDEBUG=-all wine "$program" "$name" < /dev/null > output.txt || status=$?
  [ "$status" -eq 1 ]
  grep -q "Oops!  Cannot find file $name" output.txt
done
# Nothing was read from the FIFO: its text is all still there.
dd if=pipe.fifo of=left.txt bs=4 count=1 iflag=nonblock status=none
printf 'a\tb\n' | cmp - left.txt
exec 3>&-
echo "2 passed, 0 failed"
