#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Fails when a command, subcommand or option that a tool accepts is missing from its manual page.
# What the tool accepts is read from the tool itself: the commands listed in `TOOL --help`, the
# subcommands on the usage lines of `TOOL COMMAND --help`, and every option either help text
# names. New commands and options need no edit here, only their page entries.
#
# usage: check_man_page.sh TOOL PAGE
# RUNNER in the environment: the emulator (with its arguments) that runs a cross build's programs.
set -eu

tool=$1
page=$2
name=$(basename "$tool")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The page as plain words: roff requests and font escapes dropped, escaped hyphens plain.
sed -e 's/^\.[A-Za-z][A-Za-z]*[ ]*//' -e 's/\\f[BIRP]//g' -e 's/\\f(..//g' -e 's/\\-/-/g' \
    -e 's/\\&//g' -e 's/\\e/\\/g' -e 's/"//g' "$page" | tr -s ' \t' '  ' > "$work/page"

# shellcheck disable=SC2086
${RUNNER:-} "$tool" --help > "$work/overview"
awk '/^Commands:/ { on = 1; next } on && /^[ \t]*$/ { exit } on && /^  [a-z]/ { print $1 }' \
    "$work/overview" > "$work/commands"
if [ ! -s "$work/commands" ]; then
    echo "$name --help lists no commands" >&2
    exit 1
fi

: > "$work/wanted"
cp "$work/overview" "$work/helps"
while read -r command; do
    echo "command $command" >> "$work/wanted"
    # shellcheck disable=SC2086
    ${RUNNER:-} "$tool" "$command" --help > "$work/help"
    cat "$work/help" >> "$work/helps"
    # Usage lines "TOOL COMMAND WORD ..." with a lower-case WORD name a subcommand. The usage
    # block runs from "Usage:" to the first blank line; examples further down are not usage.
    awk -v tool="$name" -v command="$command" '
        /^Usage:/ { usage = 1; sub(/^Usage:/, ""); }
        /^[ \t]*$/ { usage = 0 }
        usage && $1 == tool && $2 == command && $3 ~ /^[a-z][a-z-]*$/ { print "command " command " " $3 }
    ' "$work/help" >> "$work/wanted"
done < "$work/commands"

# Options: --long words and single-letter -x words that stand on their own.
tr -s ' \t,|[]()=' '\n' < "$work/helps" | grep -E '^(--[a-z0-9][a-z0-9-]*|-[a-zA-Z])$' |
    sort -u | sed 's/^/option /' >> "$work/wanted"

missing=0
while read -r kind what; do
    pattern=$(printf '%s' "$what" | sed -e 's/[.[\*^$]/\\&/g')
    if ! grep -Eq "(^|[^A-Za-z0-9-])${pattern}([^A-Za-z0-9-]|\$)" "$work/page"; then
        echo "$page does not mention the $kind '$what' that $name accepts" >&2
        missing=1
    fi
done < "$work/wanted"
[ "$missing" -eq 0 ] || exit 1
echo "$page covers $(grep -c '^command' "$work/wanted") commands and $(grep -c '^option' "$work/wanted") options of $name"
