# Sourced by the scripts that run Windows programs: one private wine prefix for all of them, inside the
# clone (about 700 MB), made on first use.
#   APPSERVER_WINEPREFIX  the prefix folder (default build-wineprefix)
export WINEPREFIX=${APPSERVER_WINEPREFIX:-$PWD/build-wineprefix}
export WINEARCH=win64
export WINEDEBUG=-all
# No Mono or Gecko download prompts: nothing here needs them.
export WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wineboot --init >/dev/null 2>&1
    wineserver --wait
fi
