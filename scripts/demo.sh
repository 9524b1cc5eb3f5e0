#!/bin/sh
# The main job, end to end: packs a sample tree into a self-extracting
# program for this machine, runs it into a fresh folder, and shows the
# listing lines it printed and the tree it made.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=$here/build-demo
sh "$here/scripts/install-deps.sh" --minimal
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTINYSFX_TESTS=OFF \
    -DTINYSFX_WINDOWS_STUBS=OFF >/dev/null
cmake --build "$build" -j2 --target mksfx >/dev/null

demo=$(mktemp -d "${TMPDIR:-/tmp}/tinysfx-demo-XXXXXX")
cd "$demo"
mkdir -p sample/docs sample/data/empty "sample/notes d'été"
printf 'Shipped as one program by tinysfx.\n' > sample/README.txt
printf 'Run the program; it unpacks below its first argument.\n' > sample/docs/guide.txt
head -c 100000 /dev/urandom > sample/data/blob.bin
: > sample/data/empty.txt
printf 'caf\303\251\n' > "sample/notes d'été/menu.txt"

echo "\$ mksfx -o hello-sfx sample"
"$build/src/pack/mksfx" -o hello-sfx sample
echo "\$ ./hello-sfx unpacked"
set +e
./hello-sfx unpacked
status=$?
set -e
echo "exit status: $status"
echo "\$ find unpacked"
find unpacked | sort
diff -r sample unpacked/sample >/dev/null && echo "unpacked/sample is identical to sample"
echo "(demo files in $demo)"
