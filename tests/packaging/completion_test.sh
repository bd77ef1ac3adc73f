#!/usr/bin/env bash
# The bash completion of zelmora, run as bash runs it, against a folder of
# real files; and its options against the ones zelmora --help names.
# Usage: completion_test.sh <completion file> <zelmora executable>
set -u
completion=$1
zelmora=$2
failures=0

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" || exit 1
mkdir dir "dir.qor"
: > a.txt
: > b.qor
: > c.age
: > "my file.qor"

# shellcheck source=/dev/null
source "$completion"

# The candidates for the last word of a command line, sorted, one per line.
candidates() {
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _zelmora 2>/dev/null
    [ "${#COMPREPLY[@]}" -gt 0 ] && printf '%s\n' "${COMPREPLY[@]}" | sort -u
}

expect() {
    local want=$1
    shift
    local got
    got=$(candidates "$@" | paste -sd'|' -)
    if [ "$got" != "$want" ]; then
        echo "FAIL: zelmora ${*:2} -> '$got', expected '$want'"
        failures=$((failures + 1))
    fi
}

expect 'contacts|decrypt|encrypt|init|key|passwd' zelmora ''
expect 'passwd' zelmora pa
expect 'encrypt' zelmora en
expect '--armor|--help|--legacy|--no-self|--other-password|--password-stdin|--replace|--strong|--unzip|--version' zelmora --
expect 'decrypt' zelmora --password-stdin d
expect '--password-stdin' zelmora init --
expect '' zelmora init ''
expect '--password-stdin' zelmora passwd -
expect '' zelmora passwd ''
expect '--armor|--legacy|--no-self|--password-stdin|--replace|--strong' zelmora encrypt --
expect '--other-password|--password-stdin|--unzip|-i' zelmora decrypt -
expect '--other-password' zelmora decrypt --o
expect 'a.txt|b.qor|c.age|dir|dir.qor|my file.qor' zelmora encrypt ''
expect 'b.qor|c.age|dir|dir.qor|my file.qor' zelmora decrypt ''
expect 'my file.qor' zelmora --password-stdin decrypt my
expect '' zelmora encrypt a.txt ''
expect '--armor|--legacy|--no-self|--password-stdin|--replace|--strong' zelmora encrypt a.txt --
expect '' zelmora frobnicate ''
# Keys: the value of -R and -i is a file, and does not count as the path.
expect '-r' zelmora encrypt -r
expect 'a.txt' zelmora encrypt -R a
expect 'a.txt|b.qor|c.age|dir|dir.qor|my file.qor' zelmora encrypt -R a.txt ''
expect 'a.txt|b.qor|c.age|dir|dir.qor|my file.qor' zelmora encrypt -r age1abc ''
expect 'a.txt|b.qor|c.age|dir|dir.qor|my file.qor' zelmora decrypt -i ''
expect 'b.qor|c.age|dir|dir.qor|my file.qor' zelmora decrypt -i a.txt ''
expect '--password-stdin' zelmora key -
expect 'add|list|remove' zelmora contacts ''

# Every option the program documents is offered, and no other.
documented=$("$zelmora" --help | grep -o -- '--[a-z][a-z-]*' | sort -u | paste -sd'|' -)
offered=$(candidates zelmora -- | paste -sd'|' -)
if [ "$documented" != "$offered" ]; then
    echo "FAIL: zelmora --help names '$documented', the completion offers '$offered'"
    failures=$((failures + 1))
fi

if [ "$failures" -ne 0 ]; then
    echo "$failures completion check(s) failed"
    exit 1
fi
echo "completion checks passed"
