#!/bin/sh
# The README's sample report of quorbe-tree, taken from the README as written, against what the
# built program prints on the tree the README describes.
# Usage: readme_sample_test.sh SOURCE_DIR QUORBE-TREE
set -eu
source_dir=$1
tree=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# The first text block after the README says what quorbe-tree src prints.
awk '/`quorbe-tree src` prints/ { found = 1 } found && /^```text$/ { copying = 1; next }
     copying && /^```$/ { exit } copying { print }' "$source_dir/README.md" > "$scratch/expected"
grep -q '^quorbe-tree: ' "$scratch/expected"
mkdir -p "$scratch/src/docs"
printf '# Notes\n' > "$scratch/src/docs/README.md"
printf 'int\tmain(void);\n' > "$scratch/src/main.c"
printf 'int util(void);\r\n' > "$scratch/src/util.c"
cd "$scratch"
status=0
"$tree" --no-git src > actual || status=$?
cmp expected actual || { echo "the README says:"; cat expected; echo "the program prints:"; cat actual; exit 1; }
[ "$status" -eq 0 ]
echo "the README's sample report is what quorbe-tree prints"
