# shellcheck shell=sh
# The build puts common.sh before this text, which defines the wr_ helpers,
# the variables they set and the exit table.
# shellcheck disable=SC2034,SC2154
# The first bytes of a file; arguments ROOT ./PATH CAP OPEN_SECONDS (launch.sh)
#
# The size and the hard-link count come from the open descriptor, as does the
# content; a server without stat (or wc) gives 0 for them. The first line says
# the script has started, the second that the file is open and checked: the
# client waits OPEN_SECONDS between them, the script's own watch a second
# more. The end line comes right after the content: what the login prints
# once the script is done (an rc file's exit trap, say) follows it, and the
# client reads nothing past it.
printf '__WR_START__\n'
wr_watch "$4"
wr_enter_root "$1"
# The root as just entered: what every check below compares with.
wr_capture pwd -P || exit 1
wr_root=$wr_got
wr_need_tools head readlink
wr_open_target "$2"
wr_unwatch
printf '__WR_OPEN__\n'
size=$(stat -L -c %s -- /proc/self/fd/3 2>/dev/null || wc -c < /proc/self/fd/3 2>/dev/null || echo 0)
links=$(stat -L -c %h -- /proc/self/fd/3 2>/dev/null || echo 0)
printf '__WR_META__\t%s\t%s\n' "$size" "$links"
head -c "$3" <&3 && printf '__WR_END__\n'
