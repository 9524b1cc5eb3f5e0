#!/bin/sh
# Builds the Debian package from a configured and built tree, installs it
# with dpkg (as root), and tries it as a user would: the installed mksfx makes
# a program from a small tree, the program extracts it into a fresh folder
# whose tree must be the same, the installed unsfx does the same with a bare
# archive piped into it, and man shows the pages. The package is removed
# again at the end unless it was installed before.
#   scripts/package_test.sh [BUILD_DIR]
set -u
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}

fail() {
    echo "package_test: $*" >&2
    exit 1
}
[ "$(id -u)" = 0 ] || fail "dpkg -i needs root"
command -v dpkg-shlibdeps >/dev/null || fail "dpkg-shlibdeps not found (install dpkg-dev)"
command -v man >/dev/null || fail "man not found (install man-db)"
command -v bash >/dev/null || fail "bash not found (the pipe recipe needs its exec -a)"

work=$(mktemp -d "${TMPDIR:-/tmp}/tinysfx-package.XXXXXX") || exit 1
installed_here=0
cleanup() {
    [ $installed_here = 1 ] && dpkg -r tinysfx >"$work/remove.log" 2>&1
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

# ---- build and install the package --------------------------------------------
rm -f "$build"/tinysfx_*.deb
(cd "$build" && cpack -G DEB) >"$work/cpack.log" 2>&1 || {
    cat "$work/cpack.log"
    fail "cpack -G DEB failed"
}
arch=$(dpkg --print-architecture)
set -- "$build"/tinysfx_*_"$arch".deb
{ [ $# = 1 ] && [ -f "$1" ]; } || fail "cpack made no single tinysfx_VERSION_$arch.deb"
deb=$1
echo "package: $(basename "$deb")"

dpkg-query -W -f='${Status}' tinysfx 2>/dev/null | grep -q "install ok installed" || installed_here=1
# Another dpkg or apt run holds the lock for a while at most: wait for it.
tries=0
until dpkg -i "$deb" >"$work/install.log" 2>&1; do
    tries=$((tries + 1))
    if ! grep -q "lock" "$work/install.log" || [ $tries -ge 60 ]; then
        cat "$work/install.log"
        fail "dpkg -i $deb failed"
    fi
    sleep 5
done

for f in /usr/bin/mksfx /usr/bin/unsfx /usr/share/man/man1/mksfx.1.gz \
    /usr/share/man/man1/unsfx.1.gz /usr/share/bash-completion/completions/mksfx \
    /usr/share/doc/tinysfx/LICENSE /usr/share/doc/tinysfx/copyright \
    /usr/share/doc/tinysfx/README.md /usr/share/doc/tinysfx/FORMAT.md; do
    [ -f "$f" ] || fail "the package did not install $f"
done
[ -x /usr/bin/unsfx ] || fail "/usr/bin/unsfx is not executable"
# The completion works only with bash-completion, which the package asks for.
[ "$(dpkg-deb -f "$deb" Recommends)" = bash-completion ] ||
    fail "the package does not recommend bash-completion: $(dpkg-deb -f "$deb" Recommends)"

# ---- the installed mksfx makes a program that extracts the tree ---------------
tree=$work/tree/app
mkdir -p "$tree/bin" "$tree/doc/deep/er" "$tree/empty"
printf '#!/bin/sh\necho hello\n' >"$tree/bin/run.sh"
chmod 755 "$tree/bin/run.sh"
printf 'read me\n' >"$tree/doc/read me.txt"
: >"$tree/doc/deep/er/empty-file"
awk 'BEGIN { for (i = 0; i < 70000; i++) printf "%c", i % 251 }' >"$tree/data.bin"

/usr/bin/mksfx -q -o "$work/app.sfx" -C "$work/tree" app || fail "the installed mksfx failed"
mkdir "$work/out"
(cd "$work" && ./app.sfx out >stdout 2>listing)
status=$?
[ $status = 0 ] || fail "the program exited $status (listing: $(cat "$work/listing"))"
[ -s "$work/stdout" ] && fail "the program wrote to standard output"
diff -r "$work/tree" "$work/out" || fail "the extracted tree differs from the packed one"
for line in 'D:<app>:0' 'F:<app\doc\read me.txt>:8' 'D:<app\empty>:0' 'F:<app\data.bin>:70000'; do
    grep -qxF "$line" "$work/listing" || fail "no listing line $line in: $(cat "$work/listing")"
done
[ "$(wc -l <"$work/listing")" = 10 ] || fail "not one listing line per entry: $(cat "$work/listing")"

# The README's pipe recipe, with the installed unsfx reading standard input.
(cd "$work" && bash -c '/usr/bin/mksfx -q --archive -o - -C tree app |
    (exec -a - /usr/bin/unsfx piped)' >stdout 2>listing)
status=$?
[ $status = 0 ] || fail "the installed unsfx exited $status (listing: $(cat "$work/listing"))"
[ -s "$work/stdout" ] && fail "the installed unsfx wrote to standard output"
diff -r "$work/tree" "$work/piped" || fail "the tree unsfx extracted differs from the packed one"

# ---- man pages and the completion ----------------------------------------------
[ "$(man -w mksfx)" = /usr/share/man/man1/mksfx.1.gz ] || fail "man -w mksfx: $(man -w mksfx 2>&1)"
for page in mksfx unsfx; do
    LC_ALL=C MANPAGER=cat MANWIDTH=80 man $page >"$work/$page.txt" 2>"$work/man.err" ||
        fail "man $page failed: $(cat "$work/man.err")"
    [ -s "$work/man.err" ] && fail "man $page warned: $(cat "$work/man.err")"
done
grep -q "mksfx - make self-extracting programs" "$work/mksfx.txt" || fail "man mksfx shows no NAME line"
grep -q "tinysfx $(/usr/bin/mksfx --version | awk '{print $3}')" "$work/mksfx.txt" ||
    fail "man mksfx shows another version than mksfx --version"
grep -q "unsfx - the extractor" "$work/unsfx.txt" || fail "man unsfx shows no NAME line"
# The format's description is where mksfx(1) says it is.
grep -qx " */usr/share/doc/tinysfx/FORMAT.md" "$work/mksfx.txt" ||
    fail "man mksfx does not name /usr/share/doc/tinysfx/FORMAT.md"

# Completion, as bash would ask for it after 'mksfx --tar' and 'mksfx --target '.
complete_words() {
    bash -c '. /usr/share/bash-completion/completions/mksfx
        COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _mksfx; echo "${COMPREPLY[*]}"' bash "$@"
}
[ "$(complete_words mksfx --tar)" = "--target --targets" ] ||
    fail "completing --tar gave: $(complete_words mksfx --tar)"
complete_words mksfx --target '' | grep -qw linux-x86_64 ||
    fail "completing --target gave: $(complete_words mksfx --target '')"
echo "package: installed, packed, extracted (by the program and by unsfx), man pages and completion work"
