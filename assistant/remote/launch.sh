# shellcheck shell=sh
# The line every operation sends, whatever the login shell:
#   sh -c LAUNCH orvanta SCRIPT ARG...
# LAUNCH is the one line of code below, SCRIPT common.sh and the operation's
# script with each line feed written \n and each backslash \0134, both of
# which `printf %b` turns back; every word is in single quotes. The command
# line then holds no raw line feed, and no backslash before a backslash or a
# quote (which fish reads as escapes even in single quotes; the paths' own
# backslashes became slashes): a Bourne-family shell, zsh or fish passes the
# words on to sh as they stand, and a csh or tcsh login (which would run each
# line of a quoted text as a command of its own) refuses the line whole, for
# it expands `!` even inside single quotes and finds no such event for the
# `!0` of common.sh's `[!0-9:]`. The build sends only the code line, which
# must stay one line. The script sees its own arguments as $1 on, as if run by
# `sh -c SCRIPT orvanta ARG...`.
wr_text=$(printf %b "$1") && shift && eval "$wr_text"
