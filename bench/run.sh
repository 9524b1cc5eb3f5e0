#!/usr/bin/env bash
# Speed and size of tinysfx against other archivers and self-extractors.
#
#   bench/run.sh [--dir DIR] [--runs N] [--only big,small,mixed] [--big-mib N]
#                [--mixed-from DIR] [--build DIR] [--no-install] [--keep]
#
# Makes three workloads in DIR (default ${TMPDIR:-/tmp}/tinysfx-bench; a few
# GiB free are needed): big (one file of incompressible bytes, 1 GiB), small
# (20,000 files of 1..8 KiB in 200 folders) and mixed (a copy of /usr/include
# without symbolic links and without names that collide on Windows). Packs
# each one with every tool, extracts it into a fresh folder on the same file
# system (hyperfine: one warm-up, N timed runs, the folder emptied and the
# disk synced before each), checks each extracted tree against its source,
# measures peak RSS in separate runs (GNU time), times mksfx against tar -cf,
# and prints one markdown table and a summary against the project's goals.
#
# As root on Debian, installs the peers it lacks (hyperfine, bsdtar, p7zip's
# console SFX module, zip/unzipsfx, makeself, GNU time) and builds the project
# into build/ when that is missing. A peer that cannot be had shows "n/a".
# hyperfine's JSON and CSV files and the report stay in DIR/results; the
# rest of DIR goes at the end unless --keep (then the sources are reused).
set -uo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
dir=${TMPDIR:-/tmp}/tinysfx-bench
runs=7
only=big,small,mixed
big_mib=1024
mixed_from=/usr/include
build=$repo/build
install=1
keep=0

usage() { sed -n '2,21p' "$0" | sed 's/^# \{0,1\}//'; exit "${1:-0}"; }
while [ $# -gt 0 ]; do
  case $1 in
    --dir) dir=$2; shift ;;
    --runs) runs=$2; shift ;;
    --only) only=$2; shift ;;
    --big-mib) big_mib=$2; shift ;;
    --mixed-from) mixed_from=$2; shift ;;
    --build) build=$2; shift ;;
    --no-install) install=0 ;;
    --keep) keep=1 ;;
    -h | --help) usage 0 ;;
    *) echo "run.sh: unknown argument: $1" >&2; usage 1 >&2 ;;
  esac
  shift
done

say() { echo "bench: $*" >&2; }
die() { echo "bench: $*" >&2; exit 1; }
have() { command -v "$1" > /dev/null 2>&1; }

# ---------------------------------------------------------------- tools
apt_updated=0
apt_install() {  # packages...: installs those not installed yet (root only)
  local missing="" p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2> /dev/null | grep -q "install ok installed" ||
      missing="$missing $p"
  done
  [ -z "$missing" ] && return 0
  if [ $install = 0 ] || [ "$(id -u)" != 0 ] || ! have apt-get; then
    say "missing:$missing (not installed: run as root on Debian, without --no-install)"
    return 1
  fi
  if [ $apt_updated = 0 ]; then apt-get update -qq > /dev/null 2>&1; apt_updated=1; fi
  say "installing$missing"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $missing > /dev/null 2>&1 ||
    say "could not install all of:$missing"
}

for pkg in hyperfine libarchive-tools p7zip-full zip unzip makeself time tar; do
  apt_install "$pkg"
done

if [ ! -x "$build/src/unsfx" ] || [ ! -x "$build/src/pack/mksfx" ]; then
  say "no build in $build: building"
  sh "$repo/scripts/install-deps.sh" --minimal || die "cannot install cmake and g++"
  apt_install mingw-w64 || say "no mingw-w64: the Windows stubs show n/a"
  cmake -S "$repo" -B "$build" > /dev/null && cmake --build "$build" -j2 > /dev/null ||
    die "the build failed"
fi

mkdir -p "$dir" || die "cannot make $dir"
dir=$(cd "$dir" && pwd)
src=$dir/src arc=$dir/arc out=$dir/out res=$dir/results bin=$dir/bin
mkdir -p "$src" "$arc" "$out" "$res" "$bin"
rm -f "$res"/*
if [ $keep = 0 ]; then trap 'rm -rf "$src" "$arc" "$out" "$bin" "$dir/mixed.list" "$dir/rss.out"' EXIT; fi

# The programs under test are copied first: others may rebuild build/ while
# this runs.
cp "$build/src/unsfx" "$build/src/pack/mksfx" "$bin/" || die "cannot copy the programs"
for target in windows-i686 windows-x86_64; do
  rm -f "$bin/unsfx-$target.exe"
  [ -f "$build/$target/src/unsfx.exe" ] && cp "$build/$target/src/unsfx.exe" "$bin/unsfx-$target.exe"
done
unsfx=$bin/unsfx mksfx=$bin/mksfx
cc -O2 -static -o "$bin/gen" "$repo/bench/gen.c" 2> /dev/null ||
  cc -O2 -o "$bin/gen" "$repo/bench/gen.c" || die "cannot compile bench/gen.c"
gen=$bin/gen

sfx7_module=/usr/lib/p7zip/7zCon.sfx
gnu_time=/usr/bin/time
have hyperfine || say "no hyperfine: timing with a plain loop instead"
[ -x $gnu_time ] || say "no GNU time: peak RSS shows n/a"

# ---------------------------------------------------------------- workloads
make_big() {
  local d=$src/big
  if [ "$(stat -c %s "$d/big.bin" 2> /dev/null)" != $((big_mib << 20)) ]; then
    say "making big: $big_mib MiB"
    rm -rf "$d" && mkdir -p "$d" && "$gen" big "$d/big.bin" "$big_mib" 1 || die "big failed"
  fi
}
make_small() {
  local d=$src/small
  if [ "$(find "$d" -type f 2> /dev/null | wc -l)" != 20000 ]; then
    say "making small: 20000 files in 200 folders"
    rm -rf "$d" && "$gen" small "$d" 20000 200 2 || die "small failed"
  fi
}
# Regular files and folders only (symbolic links are skipped); a name that
# equals an earlier one case-insensitively, or holds a character Windows
# refuses, is dropped with all below it.
make_mixed() {
  local d=$src/mixed
  [ -d "$mixed_from" ] || die "no $mixed_from for the mixed workload"
  rm -rf "$d" && mkdir -p "$d"
  say "making mixed: a copy of $mixed_from"
  (cd "$mixed_from" && find . -mindepth 1 \( -type d -o -type f \) -printf '%y %P\n') |
    LC_ALL=C sort -k2 |
    LC_ALL=C awk '{
      p = substr($0, 3); n = split(p, part, "/"); prefix = ""; bad = 0
      for (i = 1; i < n; i++) {
        prefix = i == 1 ? part[1] : prefix "/" part[i]
        if (prefix in dropped) { bad = 1; break }
      }
      lc = tolower(p)
      if (bad || (lc in seen) || p ~ /[\\:*?"<>|]/ || p ~ /[[:cntrl:]]/) { dropped[p] = 1; next }
      seen[lc] = 1; print p
    }' > "$dir/mixed.list"
  tar -C "$mixed_from" --no-recursion -cf - -T "$dir/mixed.list" | tar -C "$d" -xf - ||
    die "copying $mixed_from failed"
}

describe() {  # dir: "N files, M folders, S MiB"
  printf '%s files, %s folders, %s MiB' "$(find "$1" -type f | wc -l)" \
    "$(find "$1" -mindepth 1 -type d | wc -l)" "$(($(du -sb "$1" | cut -f1) >> 20))"
}

# ---------------------------------------------------------------- tools per workload
# Each tool: a name, a pack step, a timed command (bash, output silenced) and
# a command for GNU time that starts the extractor directly. @D@ stands for
# the destination folder.
tools=(cat tar bsdtar 7z-sfx unzipsfx makeself tinysfx-sfx tinysfx-stdin)
label() {
  case $1 in
    cat) echo "cat (physical limit)" ;;
    tar) echo "GNU tar -x" ;;
    bsdtar) echo "bsdtar -x" ;;
    7z-sfx) echo "7-Zip 7zCon.sfx -mx0" ;;
    unzipsfx) echo "unzipsfx (zip -0)" ;;
    makeself) echo "makeself --nocomp" ;;
    tinysfx-sfx) echo "**tinysfx self-extracting**" ;;
    tinysfx-stdin) echo "**tinysfx unsfx < archive**" ;;
  esac
}

available() {  # tool workload
  case $1 in
    cat) [ "$2" = big ] ;;
    tar) have tar ;;
    bsdtar) have bsdtar && have tar ;;
    7z-sfx) have 7z && [ -f $sfx7_module ] ;;
    unzipsfx) have zip && have unzipsfx ;;
    makeself) have makeself || have makeself.sh ;;
    *) true ;;
  esac
}

pack() {  # tool workload: makes the tool's archive of the workload
  local t=$1 w=$2 s=$src/$2 a=$arc/$2
  case $t in
    cat) true ;;
    tar) tar -cf "$a.tar" -C "$s" . ;;
    bsdtar) [ -f "$a.tar" ] || tar -cf "$a.tar" -C "$s" . ;;
    7z-sfx)
      rm -f "$a.7z.sfx"
      7z a -mx0 -bd -sfx$sfx7_module "$a.7z.sfx" "$s/." > /dev/null && chmod +x "$a.7z.sfx" ;;
    unzipsfx)
      rm -f "$a.zip" "$a.zip.sfx"
      (cd "$s" && zip -0 -r -q "$a.zip" .) && cat "$(command -v unzipsfx)" "$a.zip" > "$a.zip.sfx" &&
        chmod +x "$a.zip.sfx" && zip -A -q "$a.zip.sfx" && rm -f "$a.zip" ;;
    makeself)
      local m
      m=$(command -v makeself || command -v makeself.sh)
      "$m" --nocomp --nomd5 --nocrc --quiet --tar-quietly "$s" "$a.run" "bench $w" true > /dev/null 2>&1 ;;
    tinysfx-sfx) "$mksfx" -q -o "$a.sfx" -C "$s" . ;;
    tinysfx-stdin) "$mksfx" --archive -q -o "$a.tsa" -C "$s" . ;;
  esac
}

command_for() {  # tool workload dest mode(time|rss): the command line for bash
  local t=$1 s=$src/$2 a=$arc/$2 d=$3 mode=$4 T=""
  [ "$mode" = rss ] && T="$gnu_time -f %M -o $dir/rss.out "
  case $t in
    cat) echo "${T}cat '$s/big.bin' > '$d/big.bin'" ;;
    tar) echo "${T}tar -xf '$a.tar' -C '$d'" ;;
    bsdtar) echo "${T}bsdtar -xf '$a.tar' -C '$d'" ;;
    7z-sfx) echo "${T}'$a.7z.sfx' -y -bd '-o$d' > /dev/null" ;;
    unzipsfx) echo "${T}'$a.zip.sfx' -qq -d '$d' > /dev/null" ;;
    makeself) echo "${T}'$a.run' --quiet --noexec --nox11 --target '$d' > /dev/null" ;;
    tinysfx-sfx) echo "${T}'$a.sfx' '$d' 2> /dev/null" ;;
    tinysfx-stdin)
      if [ "$mode" = rss ]; then
        echo "${T}'$gen' exec-as - '$unsfx' '$d' < '$a.tsa' 2> /dev/null"
      else
        echo "exec -a - '$unsfx' '$d' < '$a.tsa' 2> /dev/null"
      fi ;;
  esac
}

stub_bytes() {  # tool workload: the extractor's bytes in front of the data
  local t=$1 a=$arc/$2
  case $t in
    7z-sfx) stat -c %s $sfx7_module ;;
    unzipsfx) stat -c %s "$(command -v unzipsfx)" ;;
    makeself)
      local skip
      skip=$(LC_ALL=C sed -n 's/^skip="\{0,1\}\([0-9]*\)"\{0,1\}$/\1/p' "$a.run" | head -n 1)
      [ -n "$skip" ] && head -n "$skip" "$a.run" | wc -c || echo "n/a" ;;
    # The extractor mksfx puts in front; a program with a file of 1 MiB or
    # more also carries up to 4095 zero bytes that put that file's data on a
    # page boundary.
    tinysfx-sfx) stat -c %s "$unsfx" ;;
    *) echo "" ;;
  esac
}

# Timing in rounds: each round runs every command once, in an order rotated
# from round to round, so that a slow spell of this shared machine falls on
# all tools alike. Round 0 is the warm-up and is not counted. hyperfine runs
# each round (--runs 1, no shell: every command is `bash -c ...`, the same
# small start-up for all; its JSON per round goes to DIR/results); without
# hyperfine, a plain loop around date does. The times file gets one line per
# counted run: "round name seconds".
time_rounds() {  # times-file tag name prepare command [name prepare command]...
  local times=$1 tag=$2 round i n
  shift 2
  local names=() preps=() cmds=()
  while [ $# -gt 0 ]; do names+=("$1"); preps+=("$2"); cmds+=("$3"); shift 3; done
  n=${#names[@]}
  : > "$times"
  for round in $(seq 0 "$runs"); do
    local order=() k
    for ((i = 0; i < n; i++)); do order+=($(((i + round) % n))); done
    if have hyperfine; then
      local args=(-N --runs 1 --style basic -i --export-csv "$dir/round.csv"
        --export-json "$res/$tag-round$round.json")
      for k in "${order[@]}"; do
        args+=(-n "${names[$k]}" --prepare "bash -c $(printf %q "${preps[$k]}")"
          "bash -c $(printf %q "${cmds[$k]}")")
      done
      hyperfine "${args[@]}" > "$dir/round.log" 2>&1 || { cat "$dir/round.log" >&2; }
      [ "$round" = 0 ] && continue
      awk -F, -v r="$round" 'NR > 1 { print r, $1, $4 }' "$dir/round.csv" >> "$times"
    else
      for k in "${order[@]}"; do
        local start end
        bash -c "${preps[$k]}"
        start=$(date +%s%N); bash -c "${cmds[$k]}" > /dev/null 2>&1; end=$(date +%s%N)
        [ "$round" = 0 ] && continue
        echo "$round ${names[$k]} $(echo "($end - $start) / 1000000000" | bc -l)" >> "$times"
      done
    fi
    say "$tag: round $round of $runs done"
  done
}
# The median over rounds of one command's seconds.
median_of() {  # times-file name
  awk -v n="$2" '{ t = $NF; r = $1; sub(/^[0-9]+ /, ""); sub(/ [^ ]*$/, ""); if ($0 == n) print t }' "$1" |
    sort -g | awk '{ v[NR] = $1 } END { if (NR) print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
# The median over rounds of a / b, both taken in the same round.
paired_ratio() {  # times-file name-a name-b
  [ -f "$1" ] || return 0
  awk -v a="$2" -v b="$3" '{ t = $NF; r = $1; sub(/^[0-9]+ /, ""); sub(/ [^ ]*$/, "")
      if ($0 == a) ta[r] = t; if ($0 == b) tb[r] = t }
    END { for (r in ta) if ((r in tb) && tb[r] > 0) print ta[r] / tb[r] }' "$1" |
    sort -g | awk '{ v[NR] = $1 } END { if (NR) printf "%.2f", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

ratio() { [ -n "$1" ] && [ -n "$2" ] && awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b }'; }

# ---------------------------------------------------------------- measuring
declare -A median rss check stub desc
table_rows=()
pack_rows=()

for w in ${only//,/ }; do
  case $w in
    big) make_big ;; small) make_small ;; mixed) make_mixed ;;
    *) die "unknown workload: $w" ;;
  esac
  s=$src/$w
  desc[$w]=$(describe "$s")
  say "$w: ${desc[$w]}"

  # Packing: mksfx --archive against tar -cf on the same tree.
  say "$w: timing the packers"
  time_rounds "$res/$w-pack.times" "$w-pack" \
    "tar -cf" "rm -f '$arc/$w-pack.'*; sync" "tar -cf '$arc/$w-pack.tar' -C '$s' ." \
    "mksfx --archive" "rm -f '$arc/$w-pack.'*; sync" "'$mksfx' --archive -q -o '$arc/$w-pack.tsa' -C '$s' ."
  rm -f "$arc/$w-pack.tar" "$arc/$w-pack.tsa"
  median[$w,pack-tar]=$(median_of "$res/$w-pack.times" "tar -cf")
  median[$w,pack-mksfx]=$(median_of "$res/$w-pack.times" "mksfx --archive")

  say "$w: packing for every tool"
  present=()
  for t in "${tools[@]}"; do
    available "$t" "$w" || { [ "$t" = cat ] || check[$w,$t]="n/a"; continue; }
    if pack "$t" "$w"; then present+=("$t"); else check[$w,$t]="n/a (pack failed)"; fi
  done

  say "$w: timing extraction (${present[*]})"
  runs_of=()
  for t in "${present[@]}"; do
    d=$out/$w-$t
    runs_of+=("$t" "rm -rf '$out/$w-'* && mkdir -p '$d' && sync" "$(command_for "$t" "$w" "$d" time)")
  done
  time_rounds "$res/$w-extract.times" "$w-extract" "${runs_of[@]}"

  say "$w: peak RSS and checking each extracted tree"
  for t in "${present[@]}"; do
    median[$w,$t]=$(median_of "$res/$w-extract.times" "$t")
    stub[$w,$t]=$(stub_bytes "$t" "$w")
    d=$out/$w-$t
    values=()
    for i in 1 2 3; do
      rm -rf "$d" && mkdir -p "$d" && sync
      if [ -x $gnu_time ]; then
        rm -f "$dir/rss.out"
        bash -c "$(command_for "$t" "$w" "$d" rss)" > /dev/null 2>&1
        v=$(tail -n 1 "$dir/rss.out" 2> /dev/null)
        [[ $v =~ ^[0-9]+$ ]] && values+=("$v")
      else
        bash -c "$(command_for "$t" "$w" "$d" time)" > /dev/null 2>&1
      fi
    done
    if [ ${#values[@]} -gt 0 ]; then
      rss[$w,$t]=$(printf '%s\n' "${values[@]}" | sort -n | sed -n "$(((${#values[@]} + 1) / 2))p")
    fi
    if [ "$t" = cat ]; then
      cmp -s "$s/big.bin" "$d/big.bin" && check[$w,$t]=ok || check[$w,$t]=DIFFERS
    else
      diff -r "$s" "$d" > "$res/$w-$t.diff" 2>&1 && check[$w,$t]=ok || check[$w,$t]=DIFFERS
      [ "${check[$w,$t]}" = ok ] && rm -f "$res/$w-$t.diff"
    fi
    rm -rf "$d"
  done
  rm -f "$arc/$w".*
done

# ---------------------------------------------------------------- the table
fmt_s() { [ -n "$1" ] && awk -v v="$1" 'BEGIN { printf "%.3f", v }' || echo "n/a"; }
or_na() { [ -n "$1" ] && echo "$1" || echo "n/a"; }
size_of() { [ -f "$1" ] && stat -c %s "$1" || echo "n/a"; }

{
  echo "| workload | tool | median s | × GNU tar | × cat | peak RSS KiB | stub bytes | tree |"
  echo "|---|---|--:|--:|--:|--:|--:|---|"
  for w in ${only//,/ }; do
    for t in "${tools[@]}"; do
      [ "$t" = cat ] && [ "$w" != big ] && continue
      m=${median[$w,$t]:-}
      vs_cat=""
      [ "$w" = big ] && vs_cat=$(paired_ratio "$res/$w-extract.times" "$t" cat)
      st=${stub[$w,$t]:-}
      [ -z "$st" ] && [ "$t" != cat ] && [ "$t" != tar ] && [ "$t" != bsdtar ] && [ "$t" != tinysfx-stdin ] && st="n/a"
      printf '| %s | %s | %s | %s | %s | %s | %s | %s |\n' "$w" "$(label "$t")" "$(fmt_s "$m")" \
        "$(or_na "$(paired_ratio "$res/$w-extract.times" "$t" tar)")" "$( [ "$w" = big ] && or_na "$vs_cat" || echo "")" \
        "$( [ -n "$m" ] && or_na "${rss[$w,$t]:-}" || echo "n/a")" "$st" "${check[$w,$t]:-n/a}"
    done
    printf '| %s | pack: tar -cf | %s | 1.00 |  |  |  |  |\n' "$w" "$(fmt_s "${median[$w,pack-tar]:-}")"
    printf '| %s | **pack: mksfx --archive** | %s | %s |  |  |  |  |\n' "$w" \
      "$(fmt_s "${median[$w,pack-mksfx]:-}")" "$(or_na "$(paired_ratio "$res/$w-pack.times" "mksfx --archive" "tar -cf")")"
  done
  for target in windows-i686 windows-x86_64; do
    printf '| stub | **tinysfx unsfx.exe %s** |  |  |  |  | %s |  |\n' "$target" \
      "$(size_of "$bin/unsfx-$target.exe")"
  done
} > "$res/table.md"

# ---------------------------------------------------------------- goals
goal_row() {  # goal measured met
  printf '| %s | %s | %s |\n' "$1" "$2" "$3"
}
le() { [ -n "$1" ] && [ -n "$2" ] && awk -v a="$1" -v b="$2" 'BEGIN { exit !(a <= b) }'; }
met() { if [ -z "$1" ] || [ "$1" = n/a ]; then echo "n/a"; elif le "$1" "$2"; then echo yes; else echo "**no**"; fi; }
{
  echo "| goal | measured | met? |"
  echo "|---|---|---|"
  r=$(paired_ratio "$res/big-extract.times" tinysfx-sfx cat 2> /dev/null)
  goal_row "big, self-extracting ≤ 1.3 × cat" "$(or_na "$r") × cat" "$(met "$r" 1.3)"
  for w in small mixed; do
    r=$(paired_ratio "$res/$w-extract.times" tinysfx-sfx tar 2> /dev/null)
    goal_row "$w, self-extracting ≤ 0.6 × GNU tar" "$(or_na "$r") × tar" "$(met "$r" 0.6)"
  done
  for w in big small mixed; do
    r=$(paired_ratio "$res/$w-extract.times" tinysfx-stdin tinysfx-sfx 2> /dev/null)
    goal_row "$w, stdin pipe ≤ 1.2 × self-extracting" "$(or_na "$r") ×" "$(met "$r" 1.2)"
  done
  cat_rss=${rss[big,cat]:-}
  worst=""
  for w in big small mixed; do
    for t in tinysfx-sfx tinysfx-stdin; do
      v=${rss[$w,$t]:-}
      [ -n "$v" ] && { [ -z "$worst" ] || [ "$v" -gt "$worst" ]; } && worst=$v
    done
  done
  if [ -n "$cat_rss" ] && [ -n "$worst" ]; then
    goal_row "peak RSS ≤ cat's + 64 KiB ($cat_rss + 64 KiB)" "$worst KiB (largest tinysfx)" \
      "$(met "$worst" $((cat_rss + 64)))"
  else
    goal_row "peak RSS ≤ cat's + 64 KiB" "n/a" "n/a"
  fi
  for target in linux-x86_64 windows-i686 windows-x86_64; do
    if [ $target = linux-x86_64 ]; then f=$unsfx; else f=$bin/unsfx-$target.exe; fi
    b=$(size_of "$f")
    goal_row "stub $target ≤ 8192 bytes" "$b bytes" "$(met "$b" 8192)"
  done
  for w in ${only//,/ }; do
    r=$(paired_ratio "$res/$w-pack.times" "mksfx --archive" "tar -cf" 2> /dev/null)
    goal_row "$w, mksfx --archive pack ≤ 1.0 × tar -cf" "$(or_na "$r") ×" "$(met "$r" 1.0)"
  done
} > "$res/goals.md"

{
  cpu=$(LC_ALL=C awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)
  echo "$(date -u '+%Y-%m-%d %H:%M UTC'), $(uname -sr), $(nproc) CPUs ($cpu), $(free -g | awk '/^Mem:/ { print $2 }') GiB RAM,"
  echo "file system $(stat -f -c %T "$dir"), tinysfx $(git -C "$repo" rev-parse --short HEAD 2> /dev/null), $runs rounds after 1 warm-up round;"
  echo "median seconds over the rounds; ratios are medians of the ratios taken within each round."
  for w in ${only//,/ }; do echo "$w: ${desc[$w]:-}."; done
  echo
  cat "$res/table.md"
  echo
  cat "$res/goals.md"
} | tee "$res/report.md"
