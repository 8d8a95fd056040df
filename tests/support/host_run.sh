#!/bin/sh
# Runs one of the host's programs for a Windows test under Wine, which
# starts a Unix program but gives the test neither its exit status nor its
# output: both go to files, the status last, so that the test knows it ended.
#
#   host_run.sh OUTPUT STATUS MERGE_STDERR PROGRAM [ARGUMENT...]
out=$1
status=$2
merge=$3
shift 3
if [ "$merge" = 1 ]; then
  "$@" >"$out" 2>&1 </dev/null
else
  "$@" >"$out" </dev/null
fi
echo $? >"$status.part" && mv "$status.part" "$status"
