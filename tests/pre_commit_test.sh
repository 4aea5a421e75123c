#!/bin/sh
# The hook file with the pre-commit framework, offline: a scratch repository of hooks holding
# .pre-commit-hooks.yaml, and a project whose commits the hook checks: a converted file commits,
# one with a tab is refused, and unstaged changes are not what is checked.
# Usage: pre_commit_test.sh SOURCE_DIR BUILD_DIR (the one that holds quorbe-tree)
set -eu
source_dir=$1
build_dir=$2
for tool in pre-commit git; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "skipped: $tool is not installed (apt-get install pre-commit git)"
    exit 77
  fi
done
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export HOME="$scratch/home" PRE_COMMIT_HOME="$scratch/pre-commit-home" PATH="$build_dir:$PATH"
export GIT_AUTHOR_NAME=test GIT_AUTHOR_EMAIL=test@example.invalid GIT_COMMITTER_NAME=test
export GIT_COMMITTER_EMAIL=test@example.invalid GIT_CONFIG_NOSYSTEM=1
mkdir -p "$HOME"

git init -q "$scratch/hooks"
cp "$source_dir/.pre-commit-hooks.yaml" "$scratch/hooks/"
git -C "$scratch/hooks" add .pre-commit-hooks.yaml
git -C "$scratch/hooks" commit -q -m hooks
rev=$(git -C "$scratch/hooks" rev-parse HEAD)

project="$scratch/project"
git init -q "$project"
cd "$project"
printf 'repos:\n  - repo: %s\n    rev: %s\n    hooks:\n      - id: quorbe-tree-check\n' "$scratch/hooks" "$rev" \
  > .pre-commit-config.yaml
pre-commit install >/dev/null
git add .pre-commit-config.yaml

# A converted file commits, with an unconverted change left unstaged beside it.
printf 'int x;\r\n' > main.c
git add main.c
printf 'int\tx;\n' > main.c
if ! git commit -q -m clean >"$scratch/clean.log" 2>&1; then
  echo "a commit of converted text was refused:" >&2
  cat "$scratch/clean.log" >&2
  exit 1
fi
test "$(git show HEAD:main.c)" = "$(printf 'int x;\r')"
test "$(cat main.c)" = "$(printf 'int\tx;')"

# Commits what is staged as the commit named, which must be refused with a line of the report.
expect_refused() {
  if git commit -q -m "$1" >"$scratch/$1.log" 2>&1; then
    echo "the commit $1 was let through" >&2
    exit 1
  fi
  grep -q "$2" "$scratch/$1.log" || {
    echo "the refusal of $1 does not say $2:" >&2
    cat "$scratch/$1.log" >&2
    exit 1
  }
}

# A file with a tab is refused, named, and the commit is not made.
git add main.c
expect_refused dirty 'would change: main.c'
test "$(git rev-list --count HEAD)" = 1

# A staged file whose name begins with a dash is a path, not an option.
git reset -q main.c
printf 'int x;\r\n' > main.c
printf 'int\tx;\n' > ./-lead.c
git add main.c -- -lead.c
expect_refused dash 'would change: -lead.c (tabs from line 1, line ends from line 1)'
echo "pre-commit: a converted commit passes, one with a tab is refused, a name with a dash is a path"
