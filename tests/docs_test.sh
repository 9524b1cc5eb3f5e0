#!/bin/sh
# The man pages and the bash completion keep up with mksfx. mksfx(1) is made
# here as the build makes it (cmake/man_page.cmake over docs/mksfx.1.in, its
# option list from 'mksfx --help-roff'); every option that 'mksfx --help'
# names must have an entry under its OPTIONS, every target 'mksfx --targets'
# knows must be named in the --target entry, and the completion must offer
# every option; every option of the extractor's usage line must have an
# entry in unsfx(1); and both man pages format without a warning.
#   docs_test.sh MKSFX SOURCE_DIR [UNSFX]
set -u
mksfx=$1
source_dir=$2
unsfx=${3:-}
docs=$source_dir/docs
failed=0

work=$(mktemp -d "${TMPDIR:-/tmp}/tinysfx-docs.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
if ! "${CMAKE:-cmake}" -DINPUT="$docs/mksfx.1.in" -DOUTPUT="$work/mksfx.1" -DVERSION=0 \
    -DMKSFX="$mksfx" -DDOCDIR=/usr/share/doc/tinysfx -P "$source_dir/cmake/man_page.cmake"; then
    echo "docs_test: cannot make mksfx.1 from docs/mksfx.1.in"
    exit 1
fi
page=$work/mksfx.1

# Option words (-o, --output) from a text, one per line.
options_in() { grep -oE -- '(^|[][ ,(|"'\''])--?[A-Za-z][A-Za-z-]*' | sed 's/^[^-]//' | sort -u; }

# From --help: its usage lines, and the option column of its option list
# (the descriptions may name other programs' options).
help_options=$("$mksfx" --help |
    awk '/^usage:/ || /^       mksfx/ { print; next }
         /^  -/ { line = substr($0, 3); cut = index(line, "  "); print cut ? substr(line, 1, cut) : line }' |
    options_in)
[ -n "$help_options" ] || { echo "docs_test: no options found in mksfx --help"; exit 1; }
# The tag lines of the man page's option list, with '\-' read as '-'.
man_options=$(awk '/^\.TP/ { getline; print }' "$page" | sed 's/\\-/-/g' | options_in)
# The words the completion offers after a '-'.
completion_options=$(sed -n "/compgen -W '-/,/'/p" "$docs/mksfx.bash-completion" |
    sed "s/.*compgen -W '//" | options_in)

for option in $help_options; do
    if ! printf '%s\n' "$man_options" | grep -qxF -- "$option"; then
        echo "docs_test: $option (mksfx --help) is not described in mksfx(1)"
        failed=1
    fi
    if ! printf '%s\n' "$completion_options" | grep -qxF -- "$option"; then
        echo "docs_test: $option (mksfx --help) is not offered by docs/mksfx.bash-completion"
        failed=1
    fi
done

# The extractor's own options, from the usage line its --help begins with,
# against the tag lines of unsfx(1).
if [ -n "$unsfx" ]; then
    unsfx_options=$("$unsfx" --help | head -n 1 | options_in)
    [ -n "$unsfx_options" ] || { echo "docs_test: no options found in unsfx --help"; failed=1; }
    unsfx_man=$(awk '/^\.TP/ { getline; print }' "$docs/unsfx.1" | sed 's/\\-/-/g' | options_in)
    for option in $unsfx_options; do
        if ! printf '%s\n' "$unsfx_man" | grep -qxF -- "$option"; then
            echo "docs_test: $option (unsfx --help) is not described in unsfx(1)"
            failed=1
        fi
    done
fi

# The --target entry, up to the next one, names every target mksfx knows.
target_entry=$(awk '/^\.TP/ { on = 0 } /^\.BI \\-\\-target / { on = 1 } on' "$page" |
    sed 's/\\-/-/g')
targets=$("$mksfx" --targets | awk '{ print $1 }')
[ -n "$targets" ] || { echo "docs_test: no targets from mksfx --targets"; failed=1; }
for target in $targets; do
    if ! printf '%s\n' "$target_entry" | grep -qw -- "$target"; then
        echo "docs_test: the target $target (mksfx --targets) is not named under --target in mksfx(1)"
        failed=1
    fi
done

if command -v groff >/dev/null; then
    for file in "$page" "$docs"/*.1; do
        warnings=$(groff -man -ww -z "$file" 2>&1)
        if [ -n "$warnings" ]; then
            echo "docs_test: groff warns about $file:"
            echo "$warnings"
            failed=1
        fi
    done
else
    echo "docs_test: groff not found: the man pages' formatting is not checked"
fi
exit $failed
