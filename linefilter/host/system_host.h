// The host of the system the program is built for.

#ifndef KORVELAN_LINEFILTER_HOST_SYSTEM_HOST_H_
#define KORVELAN_LINEFILTER_HOST_SYSTEM_HOST_H_

#if defined(_WIN32)
#include "host/win32_host.h"
#else
#include "host/posix_host.h"
#endif

#endif  // KORVELAN_LINEFILTER_HOST_SYSTEM_HOST_H_
