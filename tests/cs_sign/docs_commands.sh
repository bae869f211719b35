#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Runs, exactly as written, the command blocks that show cs-sign in the documentation: the
# sections "Replacing the development keys" of README.md, every sh block of
# tools/cs-sign/README.md, and the examples of `cs-sign --help` and of every command's --help.
# Each source's blocks run in
# order in one scratch folder, with cs-sign and codesign on the PATH, the source tree's keys/
# and the input files the examples name (image.bin, app.tar, file.bin, an ELF program prog).
# A block fails at its first failing command. `cmake` is not run: it only checks that the key
# storage file it is given exists.
#
#   docs_commands.sh SOURCE_DIR CS_SIGN CODESIGN
set -euo pipefail
src="$1"
cs_sign="$2"
codesign="$3"
work="$(mktemp -d "$PWD/cs-sign-docs.XXXXXX")" # under the build tree when run by ctest
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
ln -s "$cs_sign" "$work/bin/cs-sign"
ln -s "$codesign" "$work/bin/codesign"
export PATH="$work/bin:$PATH"

# The sh blocks of a markdown file, each ended by a line holding only ---END---; with a section
# title, only the blocks under that "## " heading.
blocks() { # FILE [SECTION]
  awk -v section="${2:-}" '
    /^## / { inside = (section == "" || substr($0, 4) == section) }
    /^```sh$/ { if (inside) { block = 1; next } }
    /^```$/ { if (block) { print "---END---"; block = 0; next } }
    block { print }
  ' "$1"
}

# The example lines of a help text (`cs-sign [COMMAND] --help`): one block.
help_examples() { # [COMMAND]
  cs-sign "$@" --help | awk '/^Examples:$/ { on = 1; next } on && /^$/ { exit } on { sub(/^  /, ""); print }'
  echo "---END---"
}

passed=0
failed=0
# Runs the blocks read from standard input in a fresh scratch folder; $1 names their source.
# Counts into passed and failed.
run_blocks() {
  local name="$1" dir="$work/run-$((passed + failed))" text="" count=0 line
  mkdir "$dir"
  ln -s "$src/keys" "$dir/keys"
  head -c 300000 /dev/urandom > "$dir/image.bin"
  head -c 200000 /dev/urandom > "$dir/app.tar"
  head -c 5000 /dev/urandom > "$dir/file.bin"
  cp /bin/true "$dir/prog"
  while IFS= read -r line; do
    if [ "$line" != "---END---" ]; then
      text+="$line"$'\n'
      continue
    fi
    count=$((count + 1))
    if (cd "$dir" && bash -euo pipefail -c '
          cmake() {
            local arg
            for arg in "$@"; do
              case "$arg" in -DCODESIGN_KEYSTORE_SOURCE=*) [ -s "${arg#*=}" ] && return 0 ;; esac
            done
            echo "cmake: no -DCODESIGN_KEYSTORE_SOURCE=FILE naming a key storage file" >&2
            return 1
          }
          '"$text" > "$dir/output" 2>&1); then
      passed=$((passed + 1))
      echo "ok: $name, block $count"
    else
      failed=$((failed + 1))
      echo "FAILED: $name, block $count:"
      printf '%s' "$text" | sed 's/^/    /'
      sed 's/^/  | /' "$dir/output"
    fi
    text=""
  done
  if [ "$count" -eq 0 ]; then
    failed=$((failed + 1))
    echo "FAILED: $name: no command block found"
  fi
}

run_blocks "README.md, Replacing the development keys" < <(blocks "$src/README.md" "Replacing the development keys")
run_blocks "tools/cs-sign/README.md" < <(blocks "$src/tools/cs-sign/README.md")
run_blocks "cs-sign --help" < <(help_examples)
for command in $(cs-sign --help | awk '/^Commands:$/ { on = 1; next } on && /^$/ { exit } on { print $1 }'); do
  run_blocks "cs-sign $command --help" < <(help_examples "$command")
done

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
