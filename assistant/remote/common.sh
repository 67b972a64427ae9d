# shellcheck shell=sh
# What the scan, read and write scripts share; the build puts this text before
# each of them, and the whole is sent as one argument, which launch.sh runs.

# The exit statuses of the scripts' own refusals. This is the one table: the
# build writes it into the C++ header beside the scripts
# (cmake/embed_scripts.cmake), so a line here must keep the form
# wr_exit_NAME=NUMBER. Each script uses some of them, none all of them.
# shellcheck disable=SC2034
{
wr_exit_not_file=3
wr_exit_no_root=4
wr_exit_exists=5
wr_exit_outside_root=6
wr_exit_owner=7
wr_exit_tool=8
wr_exit_bad_name=9
}

# Byte-wise patterns and tools, whatever the login's locale.
LC_ALL=C
export LC_ALL

wr_nl='
'

# Runs the command given and keeps what it printed, less the one line feed
# that ends it, in wr_got. A command substitution alone drops every line feed
# at the end, so a path ending in one would name another file.
wr_capture() {
    wr_got=$("$@" && echo .) || return 1
    case $wr_got in
    *"$wr_nl".) wr_got=${wr_got%"$wr_nl".} ;;
    *) return 1 ;;
    esac
}

# Whether the folder the shell is in is still wr_dir, asked of the kernel:
# `pwd -P` gives the path remembered at the last `cd` (dash, BusyBox) or
# resolves that text again (bash), so a folder moved away still passes it.
wr_still_in_dir() {
    wr_capture readlink -f . && [ "$wr_got" = "$wr_dir" ]
}

# Every script starts here, so a missing root never lets the rest run in the
# login folder.
wr_enter_root() {
    cd -P -- "$1" 2>/dev/null || { printf '__WR_ERR__\tno_root\n'; exit "$wr_exit_no_root"; }
}

wr_outside_root() {
    printf '__WR_ERR__\toutside_root\n'
    exit "$wr_exit_outside_root"
}

# The value must name something below the resolved root, which the scripts
# that call this have put in wr_root.
# shellcheck disable=SC2154
wr_inside_root() {
    case "$1" in "${wr_root%/}"/*) ;; *) wr_outside_root ;; esac
}

# Names the first tool that is missing, or that lacks the form the script
# needs (wr_exit_tool), before anything is read or made. The descriptor checks
# need `readlink -f` to see through /proc/self/fd.
wr_need_tools() {
    for wr_tool in "$@"; do
        command -v "$wr_tool" >/dev/null 2>&1 || { printf '__WR_ERR__\ttool\t%s\n' "$wr_tool"; exit "$wr_exit_tool"; }
    done
    { wr_capture readlink -f /proc/self/fd/0 < . 2>/dev/null && [ "$wr_got" = "$wr_root" ]; } ||
        { printf '__WR_ERR__\ttool\treadlink\n'; exit "$wr_exit_tool"; }
}

wr_need_stat() {
    case "$(stat -L -c %a:%u:%g:%s:%h -- /proc/self/fd/0 < . 2>/dev/null)" in
    '' | *[!0-9:]*) printf '__WR_ERR__\ttool\tstat\n'; exit "$wr_exit_tool" ;;
    esac
}

# Ends this shell unless wr_unwatch comes within a second more than the $1
# seconds the client waits for the open: a FIFO put at the file's name would
# hold `exec 3<` until a writer comes. The client gives up first and tells the
# user why; the watch then only clears up after it (a watch that still ends
# the shell first, on a loaded server, reads the same to the user). Nothing of
# the watch outlives it: a watch called off ends its sleep too.
wr_watch() {
    wr_main=$$
    (
        trap 'kill "$!" 2>/dev/null; exit 0' TERM
        sleep "$(($1 + 1))" &
        wait "$!" && kill -KILL "$wr_main"
    ) </dev/null >/dev/null 2>&1 &
    wr_watcher=$!
    # Every way out calls the watch off, before its number can name another process.
    trap 'wr_unwatch' EXIT
}

wr_unwatch() {
    trap - EXIT
    kill "$wr_watcher" 2>/dev/null
    wait "$wr_watcher" 2>/dev/null
}

# From the root, the path is checked once (a regular file whose resolved
# target lies below the resolved root), and from then on the script works in
# the target's own folder, entered and checked again there, on the target's
# name ("./" + name in wr_name): a folder on the path swapped for a link after
# the check can no longer carry a step elsewhere. The file itself is opened
# once as descriptor 3 and checked through it, so the read and the backup
# take what was checked even if the name is swapped afterwards.
wr_open_target() {
    if [ ! -f "$1" ]; then printf '__WR_ERR__\tnot_file\n'; exit "$wr_exit_not_file"; fi
    wr_capture readlink -f -- "$1" || exit 1
    wr_target=$wr_got
    # The tree never shows such a name, and the answer lines could not carry it.
    case $wr_target in *[[:cntrl:]]*) printf '__WR_ERR__\tbad_name\n'; exit "$wr_exit_bad_name" ;; esac
    wr_inside_root "$wr_target"
    wr_dir=${wr_target%/*}
    [ -n "$wr_dir" ] || wr_dir=/
    wr_name=./${wr_target##*/}
    # Refused when either the cd or the check fails.
    # shellcheck disable=SC2015
    cd -P -- "$wr_dir" 2>/dev/null && wr_still_in_dir || wr_outside_root
    command exec 3< "$wr_name" || exit 1
    [ -f /proc/self/fd/3 ] || { printf '__WR_ERR__\tnot_file\n'; exit "$wr_exit_not_file"; }
    wr_capture readlink -f /proc/self/fd/3 || exit 1
    wr_open=$wr_got
    wr_inside_root "$wr_open"
}

