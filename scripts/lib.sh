# Shared by the set-up scripts: every failure says what failed instead of ending silently.
# Source it right after `set -euo pipefail`.
set -E
_script_name=$(basename "${BASH_SOURCE[1]:-$0}")
trap 'status=$?; echo "$_script_name: failed (status $status) at line $LINENO: $BASH_COMMAND" >&2; exit $status' ERR

# run_logged LOG COMMAND...: runs COMMAND with its output in LOG; on failure prints the
# command and the end of its output, then fails.
run_logged() {
  local log=$1; shift
  local status=0
  "$@" >>"$log" 2>&1 || status=$?
  [ "$status" -eq 0 ] || fail_with_log "$log" "$status" "$@"
}

# fail_with_log LOG STATUS COMMAND...: says COMMAND failed, shows the end of LOG, exits.
fail_with_log() {
  local log=$1 status=$2; shift 2
  echo "$_script_name: command failed (status $status): $*" >&2
  echo "---- last lines of $log ----" >&2
  tail -n 40 "$log" >&2
  trap - ERR
  exit "$status"
}
