# shellcheck shell=sh
# The build puts common.sh before this text, which defines the wr_ helpers,
# the variables they set and the exit table.
# shellcheck disable=SC2034,SC2154
# Replaces a file's text with standard input, keeping a backup; arguments
# ROOT ./PATH BACKUP_NAME TEMPORARY_NAME BYTES OPEN_SECONDS (launch.sh)
#
# As in the read, the first two lines say that the script has started and
# that the file is open and checked, within OPEN_SECONDS of each other, and
# the answer ends with the end line, past which the client reads nothing.
#
# Under umask 077 the backup and the temporary file are made beside the
# target, in its checked folder, as descriptors 5 and 4 that only this script
# opened (noclobber: an existing name, link or not, is never reused), and every
# step works through those descriptors. The temporary file takes the
# original's owner, group and mode before it replaces it: a web server that
# reads the file as its owner must still read it. Where the owner or group
# cannot be given and differ, the write is refused (wr_exit_owner). The temporary
# file must also hold every byte sent: a connection that breaks during the
# transfer ends `cat` early. Just before the move the folder and the name are
# checked once more: a link at the name is refused, and `mv -T` replaces the
# name itself, never what a link there leads to. Any failure before the move
# removes the backup and the temporary file this script made.
printf '__WR_START__\n'
wr_watch "$6"
umask 077
wr_enter_root "$1"
# The root as just entered: what every check below compares with.
wr_capture pwd -P || exit 1
wr_root=$wr_got
wr_need_tools cat cp chmod mv readlink rm stat
wr_need_stat
wr_open_target "$2"
wr_unwatch
printf '__WR_OPEN__\n'
wr_backup=./$3
wr_temporary=./$4

# Whether the two names lead to one file, both there (what `test -ef` does,
# which POSIX does not define): the same device and inode.
wr_same() {
    wr_same_a=$(stat -L -c %d:%i -- "$1" 2>/dev/null) && wr_same_b=$(stat -L -c %d:%i -- "$2" 2>/dev/null) &&
        [ "$wr_same_a" = "$wr_same_b" ]
}

wr_drop() {
    if wr_same "$wr_backup" /proc/self/fd/5 && [ ! -L "$wr_backup" ]; then rm -f -- "$wr_backup"; fi
    if wr_same "$wr_temporary" /proc/self/fd/4 && [ ! -L "$wr_temporary" ]; then rm -f -- "$wr_temporary"; fi
}

if [ -e "$wr_backup" ] || [ -L "$wr_backup" ] || [ -e "$wr_temporary" ] || [ -L "$wr_temporary" ]; then
    printf '__WR_ERR__\texists\n'
    exit "$wr_exit_exists"
fi
set -C
command exec 5> "$wr_backup" || {
    set +C
    if [ -e "$wr_backup" ] || [ -L "$wr_backup" ]; then printf '__WR_ERR__\texists\n'; exit "$wr_exit_exists"; fi
    exit 1
}
command exec 4> "$wr_temporary" || {
    set +C
    wr_drop
    if [ -e "$wr_temporary" ] || [ -L "$wr_temporary" ]; then printf '__WR_ERR__\texists\n'; exit "$wr_exit_exists"; fi
    exit 1
}
set +C
# Refused when any of the tests fails.
# shellcheck disable=SC2015
[ ! -L "$wr_backup" ] && wr_same "$wr_backup" /proc/self/fd/5 && [ -f /proc/self/fd/5 ] &&
    [ ! -L "$wr_temporary" ] && wr_same "$wr_temporary" /proc/self/fd/4 && [ -f /proc/self/fd/4 ] ||
    { wr_drop; printf '__WR_ERR__\texists\n'; exit "$wr_exit_exists"; }

wr_rel=${wr_dir#"$wr_root"}
wr_rel=${wr_rel#/}
[ -z "$wr_rel" ] || wr_rel=$wr_rel/
if cp -p -- /proc/self/fd/3 /proc/self/fd/5 && cat >&4 &&
    [ "$(stat -L -c %s -- /proc/self/fd/4)" -eq "$5" ] && wr_owner=$(stat -L -c %u:%g -- /proc/self/fd/3) &&
    { chown -- "$wr_owner" /proc/self/fd/4 2>/dev/null ||
        [ "$(stat -L -c %u:%g -- /proc/self/fd/4)" = "$wr_owner" ] ||
        { wr_drop; printf '__WR_ERR__\towner\t%s\n' "$wr_owner"; exit "$wr_exit_owner"; }; } &&
    wr_mode=$(stat -L -c %a -- /proc/self/fd/3) && chmod "$wr_mode" /proc/self/fd/4 &&
    { wr_still_in_dir && [ ! -L "$wr_name" ] && [ -f "$wr_name" ] &&
        wr_same "$wr_temporary" /proc/self/fd/4 && [ ! -L "$wr_temporary" ] || { wr_drop; wr_outside_root; }; } &&
    mv -f -T -- "$wr_temporary" "$wr_name"; then
    printf '__WR_OK__\t%s%s\n__WR_END__\n' "$wr_rel" "$3"
    exit 0
fi
wr_drop
exit 1
