#!/bin/sh
# quorbe-tree.exe and quorbe.exe under Wine on what only the Linux side can make: links of the Unix
# side in and out of a tree, a FIFO, a name that ends in a dot beside its twin, a share reached as
# \\?\UNC\, and quorbe-tree.exe without quorbe.exe beside it. Each run's exact output, status and
# files left. Usage: windows_tree_test.sh QUORBE.EXE QUORBE-TREE.EXE GIT.EXE, the last a stand-in
# for git that fails in a folder with a .git, naming the folder it was started in.
set -eu
program=$1
tree=$2
fake_git=$3
dir=$(mktemp -d)
prefix=${WINEPREFIX:-$HOME/.wine}
share_link="$prefix/dosdevices/unc/quorbe-test-$$"
trap 'rm -rf "$dir" "$share_link"; rmdir "$prefix/dosdevices/unc" 2>/dev/null || true' EXIT
cd "$dir"
export WINEDEBUG=-all
passed=0
crlf=$(printf '\r')

# Runs a command; its output is in output.txt and its status in $status.
run() {
  status=0
  "$@" < /dev/null > output.txt || status=$?
}

# Compares output.txt with the lines given, each ended by CR LF.
expect_output() {
  printf '%s\r\n' "$@" | cmp - output.txt || { echo "unexpected output:"; cat -A output.txt; exit 1; }
}

# Links out of the tree and in it, a FIFO and a name that ends in a dot beside its twin.
mkdir -p t outside/folder
printf 'victim\t\n' > outside/victim.c
printf 'a\tb\n' > t/a.c
ln -s ../outside/victim.c t/out.c
ln -s ../outside/folder t/folder
mkfifo t/pipe.c
python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' t/socket.c
# A device node where this user may make one (root may).
device_line=
if mknod t/device.c c 1 3 2> /dev/null; then
  device_line='skipped: t\device.c (not a regular file)'
fi
skips=$([ -n "$device_line" ] && echo 6 || echo 5)
printf 'dot\t\n' > 't/Z.TXT.'
printf 'twin\t\n' > t/z.txt
# The lines given, without the empty ones.
lines() {
  for line in "$@"; do [ -n "$line" ] && printf '%s\n' "$line"; done
}
lines 'skipped: t\Z.TXT. (an unfamiliar extension, .)' 'would change: t\a.c (tabs from line 1, line ends from line 1)' "$device_line" \
  'skipped: t\folder (a symbolic link)' 'skipped: t\out.c (a symbolic link)' \
  'skipped: t\pipe.c (not a regular file)' 'skipped: t\socket.c (not a regular file)' \
  'would change: t\z.txt (tabs from line 1, trailing blanks from line 1, line ends from line 1)' \
  "quorbe-tree: 2 would change, 0 clean, $skips skipped, 0 not checked" > expected.txt
run wine "$tree" --check t
sed "s/\$/$crlf/" expected.txt | cmp - output.txt || { cat -A output.txt; exit 1; }
[ "$status" -eq 1 ]
# One job at a time: each conversion is named as the next one starts.
lines 'converted: t\Z.TXT.' "$device_line" 'skipped: t\folder (a symbolic link)' 'skipped: t\out.c (a symbolic link)' \
  'skipped: t\pipe.c (not a regular file)' 'skipped: t\socket.c (not a regular file)' \
  'converted: t\a.c' 'converted: t\z.txt' "quorbe-tree: 3 converted, 0 clean, $((skips - 1)) skipped, 0 not converted" \
  > expected.txt
run wine "$tree" -j 1 --also . t
sed "s/\$/$crlf/" expected.txt | cmp - output.txt || { cat -A output.txt; exit 1; }
[ "$status" -eq 0 ]
printf 'dot\r\n' | cmp - 't/Z.TXT.'
printf 'twin\r\n' | cmp - t/z.txt
printf 'victim\t\n' | cmp - outside/victim.c
[ -L t/out.c ] && [ -L t/folder ] && [ -p t/pipe.c ]
passed=$((passed + 1))

# A name with a blank is handed to quorbe.exe whole; a drive named alone is its current folder,
# and the names in it follow the colon.
mkdir -p blank/t
printf 'a\tb\n' > 'blank/t/my notes.c'
(cd blank && wine "$tree" t > ../output.txt) && status=0 || status=$?
expect_output 'converted: t\my notes.c' 'quorbe-tree: 1 converted, 0 clean, 0 skipped, 0 not converted'
[ "$status" -eq 0 ]
printf 'a       b\r\n' | cmp - 'blank/t/my notes.c'
printf 'a\tb\n' > 'blank/t/my notes.c'
drive=$(cd blank && WINEDEBUG=-all wine cmd /c cd < /dev/null | tr -d "$crlf" | cut -c1-2)
(cd blank && wine "$tree" --check "$drive" > ../output.txt) && status=0 || status=$?
expect_output "would change: ${drive}t\\my notes.c (tabs from line 1, line ends from line 1)" \
  'quorbe-tree: 1 would change, 0 clean, 0 skipped, 0 not checked'
[ "$status" -eq 1 ]
# git runs in a folder inside the drive's current one, not in one of the drive's root.
mkdir -p blank/sub/.git
printf 'a\tb\n' > blank/sub/a.c
git_folder=$(WINEDEBUG=-all winepath -w "$(dirname "$fake_git")" | tr -d "$crlf")
where=$(cd blank && WINEDEBUG=-all wine cmd /c cd < /dev/null | tr -d "$crlf")
(cd blank && WINEPATH="$git_folder" wine "$tree" --check "$drive" > ../output.txt) && status=0 || status=$?
expect_output "not checked: ${drive}sub: Oops!  git cannot read the repository at ${drive}sub: fatal: asked in $where\\sub; --no-git walks it without git" \
  "would change: ${drive}t\\my notes.c (tabs from line 1, line ends from line 1)" \
  'quorbe-tree: 1 would change, 0 clean, 0 skipped, 1 not checked'
[ "$status" -eq 1 ]
passed=$((passed + 1))

# A share reached by its verbatim UNC path: the name that ends in a dot is converted, never its
# twin, and so is a name that Windows would take for a device; a link to such a name the same.
mkdir -p "$prefix/dosdevices/unc" share
ln -s "$dir" "$share_link"
unc="\\\\?\\UNC\\quorbe-test-$$"
printf 'a\tb\n' > 'share/TRAIL.TXT.'
printf 'twin\t\n' > share/TRAIL.TXT
printf 'n\tn\n' > share/NUL.TXT
ln -s TRAIL.TXT. share/link.txt
status=0
printf 'Y' | wine "$program" "$unc\\share\\TRAIL.TXT." > output.txt || status=$?
[ "$status" -eq 0 ] || { cat -A output.txt; exit 1; }
printf 'a       b\r\n' | cmp - 'share/TRAIL.TXT.'
printf 'twin\t\n' | cmp - share/TRAIL.TXT
run wine "$program" "$unc\\share\\NUL.TXT"
[ "$status" -eq 0 ] || { cat -A output.txt; exit 1; }
printf 'n       n\r\n' | cmp - share/NUL.TXT
printf 'a\tb\n' > 'share/TRAIL.TXT.'
run wine "$program" 'share\link.txt'
[ "$status" -eq 0 ] || { cat -A output.txt; exit 1; }
printf 'a       b\r\n' | cmp - 'share/TRAIL.TXT.'
printf 'twin\t\n' | cmp - share/TRAIL.TXT
[ -L share/link.txt ] && [ "$(ls share | tr '\n' ' ')" = "NUL.TXT TRAIL.TXT TRAIL.TXT. link.txt " ]
passed=$((passed + 1))

# Entries whose full path is 260 to 263 characters long, where a folder's final path and its
# entry's differ by the \\?\ that Windows puts before the longer alone: each is walked.
base=$(WINEDEBUG=-all winepath -w "$dir" | tr -d "$crlf")
deep=w/$(printf '%0100d' 0)/$(printf '%0100d' 1)
mkdir -p "$deep"
# The room a name has for its full path to be 260 characters: the base, the folders and two
# separators beside it.
room=$((260 - ${#base} - ${#deep} - 2))
[ "$room" -gt 8 ]
for extra in 0 1 2 3; do
  printf 'a\tb\n' > "$deep/$(printf '%0*d' $((room + extra - 2)) "$extra").c"
done
set --
for name in $(ls "$deep" | LC_ALL=C sort); do
  set -- "$@" "would change: $(printf '%s' "$deep/$name" | tr / '\\') (tabs from line 1, line ends from line 1)"
done
run wine "$tree" --check w
expect_output "$@" 'quorbe-tree: 4 would change, 0 clean, 0 skipped, 0 not checked'
[ "$status" -eq 1 ]
passed=$((passed + 1))

# A git.exe planted in the current folder and in the tree never runs: git is looked for on the
# PATH's absolute entries alone, and here there is none, so the repository inside is one git
# cannot read.
mkdir -p planted/sub/.git
printf 'a\tb\n' > planted/a.c
cp "$fake_git" planted/git.exe
cp "$fake_git" planted/sub/git.exe
mark=$(WINEDEBUG=-all winepath -w "$dir/planted.mark" | tr -d "$crlf")
for arguments in '--check .' '--check --jobs 2 .' '--check a.c'; do
  status=0
  # shellcheck disable=SC2086
  (cd planted && QUORBE_FAKE_GIT_MARK="$mark" wine "$tree" $arguments < /dev/null > ../output.txt) || status=$?
  [ ! -e planted.mark ] || { echo "a planted git.exe ran for $arguments"; exit 1; }
  if [ "$arguments" = '--check a.c' ]; then
    expect_output 'would change: a.c (tabs from line 1, line ends from line 1)' 'quorbe-tree: 1 would change, 0 clean, 0 skipped, 0 not checked'
  else
    expect_output 'would change: .\a.c (tabs from line 1, line ends from line 1)' 'skipped: .\git.exe (an executable)' \
      'not checked: .\sub: Oops!  git cannot read the repository at .\sub: could not be started: git is not on the PATH; --no-git walks it without git' \
      'quorbe-tree: 1 would change, 0 clean, 1 skipped, 1 not checked'
  fi
  [ "$status" -eq 1 ]
done
passed=$((passed + 1))

# quorbe-tree.exe alone: a conversion says what is missing and touches nothing; --check runs.
mkdir alone
cp "$tree" alone/quorbe-tree.exe
printf 'a\tb\n' > t/a.c
status=0
wine alone/quorbe-tree.exe t < /dev/null > output.txt 2> errors.txt || status=$?
folder=$(WINEDEBUG=-all winepath -w "$dir/alone" | tr -d "$crlf")
[ ! -s output.txt ] && mv errors.txt output.txt
expect_output "quorbe-tree: cannot find $folder\\quorbe.exe, which converts each file"
[ "$status" -eq 2 ]
printf 'a\tb\n' | cmp - t/a.c
run wine alone/quorbe-tree.exe --check 't\a.c'
expect_output 'would change: t\a.c (tabs from line 1, line ends from line 1)' 'quorbe-tree: 1 would change, 0 clean, 0 skipped, 0 not checked'
[ "$status" -eq 1 ]
passed=$((passed + 1))

# Under Wine there is no git.exe to ask: a work tree is one git cannot read, and the run stops
# before it touches a file; --no-git walks it as any folder, what git ignores too.
if command -v git > /dev/null 2>&1; then
  git init -q g
  printf 'ignored.c\n' > g/.gitignore
  printf 'i\t\n' > g/ignored.c
  status=0
  wine "$tree" --quiet g < /dev/null > output.txt 2> errors.txt || status=$?
  [ "$status" -eq 2 ] && [ ! -s output.txt ]
  printf 'quorbe-tree: git cannot read the repository at g: could not be started: git is not on the PATH; --no-git walks it without git\r\n' |
    cmp - errors.txt || { cat -A errors.txt; exit 1; }
  printf 'i\t\n' | cmp - g/ignored.c
  run wine "$tree" --check --quiet --no-git g
  expect_output 'would change: g\ignored.c (tabs from line 1, trailing blanks from line 1, line ends from line 1)' \
    'quorbe-tree: 1 would change, 0 clean, 1 skipped, 0 not checked'
  passed=$((passed + 1))
fi

echo "$passed passed, 0 failed"
