#!/bin/sh
# wine.sh ARGUMENT...: wine ARGUMENT..., its address space laid out without
# randomness where the system lets a process ask for that.
#
# Debian's Wine loader has no preloader to reserve, before the C library
# runs, the low addresses that Windows programs need. With the address
# space randomized, the loader's heap starts anywhere in the gigabyte
# above the loader, and about one start in 10,000 it has grown over
# 0x7ffe0000, where Wine must then map the shared user data: Wine ends
# with status 1 before the program has run, and under WINEDEBUG=-all it
# says nothing. Without the randomness the heap starts just above the
# loader, far below that address.
if setarch -R true 2>/dev/null; then
  exec setarch -R wine "$@"
fi
exec wine "$@"
