#!/bin/sh
# The Wine prefix that the Windows tests run in, and its one wineserver:
#   wine_server.sh start PREFIX WINESERVER
#   wine_server.sh stop PREFIX WINESERVER
#
# Debian's wineserver command starts every server with -p0: a server that
# a test program starts begins to shut down as soon as no program of the
# prefix is left, and the next program, started a moment later, can still
# connect to it and then lose it as it exits; Wine's start-up then ends
# that program with status 1 before the program itself has run (nothing
# written), or waits out the old server for seconds. One server kept
# running from before the first test to after the last never shuts down
# between two runs. It is the prefix's own, so that no other Wine user on
# the machine shares its named objects or stops it.
set -eu
action=$1
WINEPREFIX=$2
wineserver=$3
WINEDEBUG=-all
export WINEPREFIX WINEDEBUG

case $action in
start)
  mkdir -p "$WINEPREFIX"
  # A server that an interrupted run left behind goes first.
  "$wineserver" -k 2>/dev/null || true
  "$wineserver" -w
  # -p with no delay: it stays until it is stopped. Neither it nor the
  # programs that wineboot leaves running may hold this test's output open.
  "$wineserver" -p </dev/null >/dev/null 2>>"$WINEPREFIX/wineserver.log"
  # Makes the prefix, or brings it up to date, before any test runs in it.
  # Through wine.sh, as every Windows program of the tests (see there).
  sh "$(dirname "$0")/wine.sh" wineboot.exe -i </dev/null >/dev/null 2>&1
  ;;
stop)
  # Ends the server and anything a failed test left running in the prefix.
  "$wineserver" -k 2>/dev/null || true
  "$wineserver" -w
  ;;
*)
  echo "usage: $0 start PREFIX WINESERVER | stop PREFIX WINESERVER" >&2
  exit 2
  ;;
esac
