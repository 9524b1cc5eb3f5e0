#!/bin/sh
# The man page and the bash completion keep up with mksfx: every option that
# 'mksfx --help' names has an entry under OPTIONS in mksfx(1) and is offered
# by the completion; and both man pages format without a warning.
#   docs_test.sh MKSFX SOURCE_DIR
set -u
mksfx=$1
docs=$2/docs
failed=0

# Option words (-o, --output) from a text, one per line.
options_in() { grep -oE -- '(^|[][ ,(|"'\''])--?[A-Za-z][A-Za-z-]*' | sed 's/^[^-]//' | sort -u; }

help_options=$("$mksfx" --help | options_in)
[ -n "$help_options" ] || { echo "docs_test: no options found in mksfx --help"; exit 1; }
# The tag lines of the man page's option list, with '\-' read as '-'.
man_options=$(awk '/^\.TP/ { getline; print }' "$docs/mksfx.1" | sed 's/\\-/-/g' | options_in)
# The words the completion offers after a '-'.
completion_options=$(sed -n "/compgen -W '-/,/'/p" "$docs/mksfx.bash-completion" |
    sed "s/.*compgen -W '//" | options_in)

for option in $help_options; do
    if ! printf '%s\n' "$man_options" | grep -qxF -- "$option"; then
        echo "docs_test: $option (mksfx --help) is not described in docs/mksfx.1"
        failed=1
    fi
    if ! printf '%s\n' "$completion_options" | grep -qxF -- "$option"; then
        echo "docs_test: $option (mksfx --help) is not offered by docs/mksfx.bash-completion"
        failed=1
    fi
done

if command -v groff >/dev/null; then
    for page in "$docs"/*.1; do
        warnings=$(groff -man -ww -z "$page" 2>&1)
        if [ -n "$warnings" ]; then
            echo "docs_test: groff warns about $page:"
            echo "$warnings"
            failed=1
        fi
    done
else
    echo "docs_test: groff not found: the man pages' formatting is not checked"
fi
exit $failed
