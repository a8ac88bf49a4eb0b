#!/usr/bin/env bash
# Lists every export of every script module as the running program registers them: one
# line per module, "<module>: <export> <export> ...", the exports of all contexts (the
# host's and a board's) merged in registration order.
# Usage: tools/list-exports.sh [PROGRAM]  (default: build/release/velmoradin, else build/test/velmoradin)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
program=${1:-}
if [ -z "$program" ]; then
  for candidate in "$root/build/release/velmoradin" "$root/build/test/velmoradin"; do
    if [ -x "$candidate" ]; then program=$candidate; break; fi
  done
fi
[ -n "$program" ] && [ -x "$program" ] || { echo "list-exports: no program; build one with scripts/build.sh" >&2; exit 1; }
SDL_AUDIO_DRIVER=dummy "$program" --headless --list-exports -m "$root/tools/list-exports" </dev/null |
  sed -n 's/^.*\[ info \] exports //p' |
  awk -F': ' '{
      module = $1; if (!(module in seen)) { seen[module] = 1; order[++count] = module; names[module] = "" }
      n = split($2, list, " ")
      for (i = 1; i <= n; i++) if (!((module, list[i]) in has)) { has[module, list[i]] = 1; names[module] = names[module] " " list[i] }
    }
    END { for (i = 1; i <= count; i++) print order[i] ":" names[order[i]] }'
