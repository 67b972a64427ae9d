# shellcheck shell=sh
# The build puts common.sh before this text, which defines the wr_ helpers,
# the variables they set and the exit table.
# shellcheck disable=SC2034,SC2154
# The tree under the root; arguments ROOT DEPTH LINES (launch.sh)
#
# Records end with NUL, the one byte no path can hold, so a name keeps its
# blanks and line feeds and cannot make up entries.
wr_enter_root "$1"
find . -maxdepth "$2" -printf '%y\t%s\t%p\0' | head -z -n "$3"
