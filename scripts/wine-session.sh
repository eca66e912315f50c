#!/usr/bin/env bash
# Sourced by the test and demo scripts: gives the build's Wine prefix a
# display (Xvfb when none is set) and a persistent wineserver, so every
# Windows process of the run starts fast and can open windows.
# Requires: build_dir.

export WINEPREFIX="$build_dir/wineprefix"
export WINEARCH=win32
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="

zempa_xvfb_pid=""
if [ -z "${DISPLAY:-}" ]; then
    for n in $(seq 90 140); do
        if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then
            Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
            zempa_xvfb_pid=$!
            export DISPLAY=":$n"
            break
        fi
    done
    for _ in $(seq 1 50); do
        [ -e "/tmp/.X11-unix/X${DISPLAY#:}" ] && break
        sleep 0.1
    done
fi

zempa_wine_stop() {
    wineserver -k >/dev/null 2>&1 || true
    if [ -n "$zempa_xvfb_pid" ]; then kill "$zempa_xvfb_pid" 2>/dev/null || true; fi
}
trap zempa_wine_stop EXIT

# Make the prefix once per build folder, then keep one wineserver for the run.
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wineboot -i >/dev/null 2>&1 || true
    wineserver -w
fi
wineserver -p >/dev/null 2>&1
# Without a window manager Wine waits 2 s whenever a managed window closes;
# unmanaged windows close at once.
# The stand-in game loads the winmm.dll beside it, as on Windows; Wine only
# honours that per application (an override in a child's environment block
# is not read).
if [ ! -f "$WINEPREFIX/.zempa-configured" ]; then
    wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1 || true
    wine reg add 'HKCU\Software\Wine\AppDefaults\zempa_hostgame.exe\DllOverrides' /v winmm /d native,builtin /f \
        >/dev/null 2>&1 || true
    touch "$WINEPREFIX/.zempa-configured"
fi
wine cmd /c exit >/dev/null 2>&1 || true
