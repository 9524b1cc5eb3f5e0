#!/bin/sh
# The native unsfx under valgrind memcheck over a table of end-to-end cases
# (self-extracting programs by absolute and relative path, an archive file
# as word 0, standard input, unsafe names, damaged archives, failures to
# create), and mksfx under memcheck where it packs and lists. Each case also
# checks the exit status, the listing lines and the tree left, so a run that
# valgrind disturbs is caught too. Any memcheck error fails the run.
#   scripts/valgrind.sh [BUILD_DIR]    default build; its unsfx and mksfx
#                                      are built first (configured if new)
#
# Word 0 is unsfx's archive source, and valgrind gives the program the
# word 0 it was started by: a path for a self-extracting program; for "-"
# or an archive file's name, a PATH search of that bare name, which finds a
# link to unsfx, while unsfx opens the name in its working directory.
set -eu
LC_ALL=C
export LC_ALL
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTINYSFX_WINDOWS_STUBS=OFF -DTINYSFX_WERROR=ON \
        -DTINYSFX_TESTS=OFF >/dev/null
fi
cmake --build "$build" -j2 --target unsfx mksfx >/dev/null
build=$(cd "$build" && pwd)
unsfx=$build/src/unsfx
mksfx=$build/src/pack/mksfx

work=$(mktemp -d "${TMPDIR:-/tmp}/tinysfx-valgrind.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin" "$work/in" "$work/run" "$work/logs"
ln -s "$unsfx" "$work/bin/-"
ln -s "$unsfx" "$work/bin/archive.bin"

memcheck() {
    valgrind --error-exitcode=99 --leak-check=full --log-file="$work/logs/$case_name.%p" "$@"
}

# ---- archive bytes --------------------------------------------------------
# shellcheck disable=SC2059 # formats made here on purpose
byte() { printf "\\$(printf %03o $(($1 & 255)))"; }
le() { # VALUE BYTES
    i=0
    while [ $i -lt "$2" ]; do
        byte $(($1 >> (8 * i)))
        i=$((i + 1))
    done
}
signature() { printf 'ShAr'; }
label_signature() { printf 'RiZe'; }
dir() { printf 'D'; le ${#1} 2; printf '%s' "$1"; }
file() { printf 'F'; le ${#1} 2; printf '%s' "$1"; le ${#2} 8; printf '%s' "$2"; }
pattern() { # SIZE: varied bytes
    awk -v n="$1" 'BEGIN { for (i = 0; i < n; i++) printf "%c", 33 + (i * 7 + int(i / 91)) % 90 }'
}

# ---- one case -------------------------------------------------------------
failures=0
cases=0
# run_case NAME STATUS LISTING TREE HOW [WORDS...]
#   LISTING  the expected standard error, as a printf format
#   TREE     the expected `out` tree, one "d PATH" or "f PATH SIZE" a line
#   HOW      self-abs | self-rel (in/NAME.sfx) | file (in/NAME.bin as word 0)
#            | stdin (in/NAME.bin) | pipe (in/NAME.bin through a pipe)
#            | closed (no standard input)
# Runs in run/NAME, which a `before_NAME` function may fill first.
run_case() {
    case_name=$1 want_status=$2 want_listing=$3 want_tree=$4 how=$5
    shift 5
    cases=$((cases + 1))
    dir=$work/run/$case_name
    mkdir -p "$dir"
    cd "$dir"
    if command -v "before_$case_name" >/dev/null 2>&1; then "before_$case_name"; fi
    set +e
    case $how in
        self-abs) cp "$work/in/$case_name.sfx" prog && memcheck "$dir/prog" "$@" 2>"$work/err" ;;
        self-rel) cp "$work/in/$case_name.sfx" prog && memcheck ./prog "$@" 2>"$work/err" ;;
        file) cp "$work/in/$case_name.bin" archive.bin &&
            PATH=$work/bin:$PATH memcheck -- archive.bin "$@" 2>"$work/err" ;;
        stdin) PATH=$work/bin:$PATH memcheck -- - "$@" <"$work/in/$case_name.bin" 2>"$work/err" ;;
        pipe) cat <"$work/in/$case_name.bin" | {
            PATH=$work/bin:$PATH memcheck -- - "$@" 2>"$work/err"
            echo $? >"$work/status"
        }
            (exit "$(cat "$work/status")") ;;
        closed) PATH=$work/bin:$PATH memcheck -- - "$@" <&- 2>"$work/err" ;;
    esac
    status=$?
    set -e
    # shellcheck disable=SC2059 # the expected listing is a format
    printf "$want_listing" >"$work/want_listing"
    printf '%s' "$want_tree" | sed '/^$/d' >"$work/want_tree"
    if [ -d out ]; then
        find out -mindepth 1 \( -type d -printf 'd %P\n' \) -o \( -type f -printf 'f %P %s\n' \) \
            -o -printf '? %P\n' | sort >"$work/tree"
    else
        : >"$work/tree"
    fi
    sort "$work/want_tree" -o "$work/want_tree"
    problem=
    if ! ls "$work/logs/$case_name".* >/dev/null 2>&1; then
        problem="valgrind did not start the program"
    elif grep -q "ERROR SUMMARY: [1-9]\|definitely lost: [1-9]\|indirectly lost: [1-9]" \
        "$work/logs/$case_name".*; then
        problem="memcheck reports errors"
    elif [ $status -ne "$want_status" ]; then
        problem="status $status, expected $want_status"
    elif ! cmp -s "$work/err" "$work/want_listing"; then
        problem="standard error differs"
    elif ! cmp -s "$work/tree" "$work/want_tree"; then
        problem="the tree differs"
    fi
    cd "$work"
    if [ -n "$problem" ]; then
        failures=$((failures + 1))
        echo "FAIL $case_name: $problem"
        echo "--- standard error:"; cat "$work/err"
        echo "--- expected:"; cat "$work/want_listing"
        echo "--- tree:"; cat "$work/tree"
        echo "--- expected tree:"; cat "$work/want_tree"
        echo "--- valgrind:"; cat "$work/logs/$case_name".* 2>/dev/null || true
    else
        echo "ok   $case_name"
    fi
}

sfx() { cat "$unsfx" - >"$work/in/$1.sfx" && chmod +x "$work/in/$1.sfx"; }
bin() { cat >"$work/in/$1.bin"; }

# ---- the table ------------------------------------------------------------
docs() { dir docs; file 'docs\readme.txt' "$(pattern 1234)"; }
docs_listing='D:<docs>:0\nF:<docs\\readme.txt>:1234\n'
docs_tree='d docs
f docs/readme.txt 1234'

{ signature; docs; } | sfx SelfByAbsolutePath
run_case SelfByAbsolutePath 0 "$docs_listing" "$docs_tree" self-abs out

{ signature; docs; printf '\0'; } | sfx SelfByRelativePath
run_case SelfByRelativePath 0 "$docs_listing" "$docs_tree" self-rel out

{ printf 'prefix'; signature; docs; } | bin ArchiveFileAsWord0
run_case ArchiveFileAsWord0 0 "$docs_listing" "$docs_tree" file out

{ signature; docs; } | bin Stdin
run_case Stdin 0 "$docs_listing" "$docs_tree" stdin out extra words

: | bin StdinEmpty
run_case StdinEmpty 1 '' '' stdin out
run_case StdinClosed 1 '' '' closed out
pattern 100000 | bin NoSignature
run_case NoSignature 1 '' '' stdin out

# The signature across the 64 KiB buffer edge, a file of several 64 KiB pieces.
{ pattern 65534; label_signature; file big "$(pattern 200000)"; printf 'Xtrailer'; } |
    bin BufferEdges
run_case BufferEdges 0 'F:<big>:200000\n' 'f big 200000' stdin out
cp "$work/in/BufferEdges.bin" "$work/in/BufferEdgesThroughPipe.bin"
run_case BufferEdgesThroughPipe 0 'F:<big>:200000\n' 'f big 200000' pipe out

# shellcheck disable=SC1003 # the backslashes are name bytes
{ signature; dir 'a'; dir 'a\\b'; file 'a\.\b\f' x; dir 'a\b\'; file 'a/b/g' y; dir ''; } |
    bin NormalisingNames
run_case NormalisingNames 0 \
    'D:<a>:0\nD:<a\\\\b>:0\nF:<a\\.\\b\\f>:1\nD:<a\\b\\>:0\nF:<a/b/g>:1\nD:<>:0\n' \
    'd a
d a/b
f a/b/f 1
f a/b/g 1' stdin out

{
    signature
    dir '..'; file '..\up' u; file '\abs' a; file '/abs' a; file 'c:\x' c
    file "ctl$(printf '\001')x" c; file 'a\..\..\b' b; file 'ok' k
} | bin UnsafeNames
run_case UnsafeNames 3 \
    'D:<..>:0\nF:<..\\up>:1\nF:<\\abs>:1\nF:</abs>:1\nF:<c:\\x>:1\nF:<ctl?x>:1\nF:<a\\..\\..\\b>:1\nF:<ok>:1\n' \
    'f ok 1' stdin out

{ signature; dir d; printf 'F'; le 10 2; printf 'abc'; } | bin CutInName
run_case CutInName 2 'D:<d>:0\n' 'd d' stdin out
{ signature; file a 1; printf 'F'; le 1 2; printf 'b\005\000'; } | bin CutInSizeField
run_case CutInSizeField 2 'F:<a>:1\n' 'f a 1' stdin out
{ signature; printf 'F'; le 3 2; printf 'big'; le 1000 8; printf 'only this'; } | bin CutInData
run_case CutInData 2 '' 'f big 9' stdin out
{ signature; dir d; printf 'F\001'; } | bin TwoStrayBytes
run_case TwoStrayBytes 0 'D:<d>:0\n' 'd d' stdin out

{ signature; file f first; dir f; dir g; file g y; file 'h\i' z; file 'f' 2nd; } |
    bin CreationFailures
run_case CreationFailures 3 'F:<f>:5\nD:<f>:0\nD:<g>:0\nF:<g>:1\nF:<h\\i>:1\nF:<f>:3\n' \
    'f f 3
d g' stdin out

before_LinkAndFifoNotFollowed() {
    mkdir out
    ln -s /nonexistent/target out/link
    mkfifo out/fifo
}
{ signature; file link x; file fifo y; file plain z; } | bin LinkAndFifoNotFollowed
run_case LinkAndFifoNotFollowed 3 'F:<link>:1\nF:<fifo>:1\nF:<plain>:1\n' \
    '? link
? fifo
f plain 1' stdin out

before_DestinationBlocked() { echo x >blocked; }
{ signature; docs; } | bin DestinationBlocked
run_case DestinationBlocked 3 "$docs_listing" '' stdin blocked/out

{ signature; file "$(pattern 300)" long; } | bin NameTooLong
run_case NameTooLong 3 "F:<$(pattern 300 | sed 's/%/%%/g; s/\\/\\\\/g')>:4\\n" '' stdin out

# ---- mksfx packs and lists under memcheck; its program unpacks -----------
mkdir -p "$work/src/tree/sub"
pattern 70000 >"$work/src/tree/sub/data"
printf 'hello\n' >"$work/src/tree/readme"
case_name=mksfx
cases=$((cases + 1))
if memcheck "$mksfx" -q -o "$work/in/Packed.sfx" -C "$work/src" tree >"$work/pack.out" 2>&1 &&
    memcheck "$mksfx" --list "$work/in/Packed.sfx" >"$work/list.out" 2>&1 &&
    grep -q 'sub' "$work/list.out"; then
    echo "ok   mksfx"
else
    failures=$((failures + 1))
    echo "FAIL mksfx"
    cat "$work/pack.out" "$work/list.out" "$work/logs/mksfx".* 2>/dev/null || true
fi
case_name=Packed
run_case Packed 0 'D:<tree>:0\nF:<tree\\readme>:6\nD:<tree\\sub>:0\nF:<tree\\sub\\data>:70000\n' \
    'd tree
f tree/readme 6
d tree/sub
f tree/sub/data 70000' self-abs out

echo "valgrind: $((cases - failures)) of $cases cases clean"
[ $failures -eq 0 ]
