# SPDX-License-Identifier: Apache-2.0
# shellcheck shell=bash
# Sourced by the scripts that make the development material with cs-sign (make-demo-device.sh,
# make-dev-keystore.sh, make-fuzz-corpus.sh): their usage text and how they read their options.
# The sourcing script sets root (the top of the tree) first.

# The script's top comment, from its second line to the first line that is not a comment.
usage() { sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; }

# read_options NAME=VARIABLE... -- ARGUMENT...: each --NAME VALUE among the arguments sets
# VARIABLE to VALUE; -h or --help prints the usage and exits; anything else is refused.
read_options() {
  local -A variables=()
  while [ "$1" != "--" ]; do
    variables["--${1%%=*}"]="${1#*=}"
    shift
  done
  shift
  while [ $# -gt 0 ]; do
    case "$1" in
      -h|--help) usage; exit 0 ;;
    esac
    local variable="${1:+${variables[$1]:-}}"
    if [ -z "$variable" ]; then
      echo "${0##*/}: unknown argument '$1'" >&2
      usage >&2
      exit 2
    fi
    if [ $# -lt 2 ]; then
      echo "${0##*/}: $1 needs a value" >&2
      exit 2
    fi
    printf -v "$variable" '%s' "$2"
    shift 2
  done
}

# read_signing_options ARGUMENT...: the options of the scripts that write signed material with
# the dev preset's cs-sign: --cs-sign PATH (default $CS_SIGN, else that cs-sign, built when
# missing) and --out PATH (the default is out as the script set it).
read_signing_options() {
  cs_sign="${CS_SIGN:-$root/build/dev/tools/cs-sign/cs-sign}"
  read_options cs-sign=cs_sign out=out -- "$@"
  if [ ! -x "$cs_sign" ]; then
    (cd "$root" && cmake --preset dev >/dev/null && cmake --build --preset dev --target cs-sign >/dev/null)
  fi
}
