#!/bin/sh
# The self-update's last step, started by the program as
#   /bin/sh Orvanta-updater.sh OLD NEW BAK LOG PID
# with the paths and the process number as arguments, never inside the text.
# On Linux a running executable can be renamed at once, so "the move fails
# while the program runs" becomes an explicit wait for its process to end: the
# new build must not start while the old one still holds the single-instance
# lock.
OLD=$1
NEW=$2
BAK=$3
LOG=$4
PID=$5
echo "Orvanta update started" > "$LOG"
tries=0
until ! kill -0 "$PID" 2>/dev/null && mv -f "$OLD" "$BAK" >/dev/null 2>&1; do
    tries=$((tries + 1))
    if [ "$tries" -ge 60 ]; then
        echo "Failed to replace running executable" >> "$LOG"
        "$OLD" </dev/null >/dev/null 2>&1 &
        exit 1
    fi
    sleep 1
done
if ! mv -f "$NEW" "$OLD" >> "$LOG" 2>&1; then
    mv -f "$BAK" "$OLD" >> "$LOG" 2>&1
    "$OLD" </dev/null >/dev/null 2>&1 &
    exit 1
fi
"$OLD" </dev/null >/dev/null 2>&1 &
exit 0
