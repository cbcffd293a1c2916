#!/bin/sh
# Runs gorlurw on a copy of examples/gorlu.dat and shows the file before and after
# (cat -A shows each CR as ^M, each line end as $, and Ctrl-Z as ^Z).
set -eu
tool=${1:-build/gorlurw}
here=$(dirname "$0")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$here/gorlu.dat" "$work/"
echo "--- before ($work/gorlu.dat)"
cat -A "$work/gorlu.dat"; echo
status=0
"$tool" "$work/" || status=$?
echo "--- after (exit status $status)"
cat -A "$work/gorlu.dat"
ls -A "$work"
