#!/bin/sh
# The README's pre-commit hook, taken from the README as written: a renamed file with a tab is
# refused and named by its own path with the fix, a file that the staged .gitattributes marks
# -text is let through, and a converted commit passes.
# Usage: hook_test.sh SOURCE_DIR BUILD_DIR (the one that holds quorbe-tree)
set -eu
source_dir=$1
build_dir=$2
if ! command -v git >/dev/null 2>&1; then
  echo "skipped: git is not installed (apt-get install git)"
  exit 77
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export HOME="$scratch/home" PATH="$build_dir:$PATH" GIT_CONFIG_NOSYSTEM=1
export GIT_AUTHOR_NAME=test GIT_AUTHOR_EMAIL=test@example.invalid GIT_COMMITTER_NAME=test
export GIT_COMMITTER_EMAIL=test@example.invalid
mkdir -p "$HOME"

git init -q "$scratch/project"
cd "$scratch/project"
# The first sh block after the README says where the hook goes.
awk '/in `.git\/hooks\/pre-commit`/ { found = 1 } found && /^```sh$/ { copying = 1; next }
     copying && /^```$/ { exit } copying { print }' "$source_dir/README.md" > .git/hooks/pre-commit
chmod +x .git/hooks/pre-commit
grep -q 'quorbe-tree --check' .git/hooks/pre-commit

printf 'int x;\r\n' > a.c
printf 'vendor/** -text\r\n' > .gitattributes
git add a.c .gitattributes
git commit -q -m converted

# A rename with a tab added is refused, named by its path in the repository (not the scratch
# folder's), with its fix.
git mv a.c b.c
printf 'int\tx;\r\n' > b.c
git add b.c
if git commit -q -m renamed >"$scratch/renamed.log" 2>&1; then
  echo "a renamed file with a tab was let through" >&2
  exit 1
fi
grep -qx 'would change: ./b.c (tabs from line 1)' "$scratch/renamed.log" && grep -qx 'run: quorbe-tree b.c' "$scratch/renamed.log" || {
  echo "the refusal does not name b.c with its fix:" >&2
  cat "$scratch/renamed.log" >&2
  exit 1
}
test "$(git rev-list --count HEAD)" = 1

# Converted, it commits; a file the staged attributes mark -text goes in as it is.
printf 'int x;\r\n' > b.c
mkdir vendor
printf 'keep\tthis\n' > vendor/v.c
git add b.c vendor/v.c
if ! git commit -q -m fixed >"$scratch/fixed.log" 2>&1; then
  echo "a converted commit was refused:" >&2
  cat "$scratch/fixed.log" >&2
  exit 1
fi
grep -q 'skipped: .*/vendor/v.c (git: not text)' "$scratch/fixed.log"
test "$(git rev-list --count HEAD)" = 2
echo "2 passed, 0 failed"
