# Shared by the window benchmarks; source it. `start_private_display` starts an Xvfb of
# its own (the server picks a free display number), exports DISPLAY and a fresh
# XDG_RUNTIME_DIR, and ends both when the script exits.
start_private_display() {
    private_runtime=$(mktemp -d)
    Xvfb -displayfd 9 -screen 0 1280x1024x24 -nolisten tcp 9>"$private_runtime/display" >/dev/null 2>&1 &
    private_xvfb=$!
    trap 'kill "$private_xvfb" 2>/dev/null || true; rm -rf "$private_runtime"' EXIT
    for _ in $(seq 100); do [ -s "$private_runtime/display" ] && break; sleep 0.1; done
    export DISPLAY=":$(head -n1 "$private_runtime/display")" XDG_RUNTIME_DIR=$private_runtime
}
