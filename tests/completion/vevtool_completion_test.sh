#!/usr/bin/env bash
# Sources the completion file in a plain bash (no bash-completion package) and checks
# what it offers for a table of command lines. Words are given as bash splits them:
# "=" is a word of its own, as COMP_WORDBREAKS has it by default.
# Usage: vevtool_completion_test.sh COMPLETION_FILE
set -u
source "$1" || exit 1
[[ $(complete -p vevtool) == *"-F _vevtool"* ]] || { echo "no completion registered for vevtool"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
mkdir out outer "my folder" && touch old.vev other.vev "my archive.vev"

failures=0
# expect "WANTED" WORD... : the last word is the one being completed.
expect() {
    local wanted=$1
    shift
    COMP_WORDS=(vevtool "$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _vevtool
    local got
    got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ')
    got=${got% }
    if [[ $got != "$wanted" ]]; then
        echo "vevtool $*: offered '$got', wanted '$wanted'"
        failures=$((failures + 1))
    fi
}

expect "--help --version -h convert extract list mount repair scan test" ''
expect "test" t
expect "--help --version" --
expect "--jobs= --json" list --j
expect "--names= --null" list --n
expect "--quiet" test --q
expect "--files-from= --flat" extract --f
expect "" list --flat                        # extract's options only with extract
expect "auto cp1252 cp437 cp850 cp852 cp866 latin1 raw" list --names =
expect "cp850 cp852 cp866" list --names = cp8
expect "cp850 cp852 cp866" list --names cp8
expect "never" extract --overwrite = n
expect "rename" extract --overwrite=r          # where = breaks no words
expect "stored unix" extract --text ''
expect "out outer" extract -o ou
expect "- my folder out outer" extract -o ''
expect "my archive.vev my folder" list my      # names with spaces stay whole
expect "" list --jobs ''
expect "old.vev other.vev out outer" list o   # archives, or folders on the way to them
expect "old.vev" extract -o out --names = cp850 ol
expect "" extract -o out old.vev o            # after the archive come patterns
expect "" extract - ''                        # standard input is the archive
expect "old.vev" extract -- old
expect "tar zip" convert --to = ''
expect "--to=" convert --t
expect "old.vev" convert -o o.tar -l 6 --names = raw ol
expect "- my archive.vev my folder old.vev other.vev out outer" convert -o ''   # the output is a file
expect "6" convert -l 6
expect "--offset=" test --o
expect "" scan --o                            # scan reads no archive from a given offset
expect "" list --search-limit ''
expect "old.vev other.vev out outer" scan --json o
expect "--recursive" mount --r
expect "--salvage --spool-limit=" mount --s
expect "old.vev" mount --names cp850 ol        # the archive, then
expect "old.vev" mount --cache-size 1M ol
expect "out outer" mount --salvage old.vev o   # the folder it appears in (folders only)
expect "" mount old.vev out ''
expect "--check" repair --c
expect "never" repair --overwrite = n
expect "" repair --overwrite=r                # no rename: the copy has one name
expect "old.vev other.vev out outer" repair old.vev -o o   # a file to write, not a folder
exit $((failures > 0))
