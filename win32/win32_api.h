// windows.h as the native front end uses it. Its LoadString macro would
// rename k4950::LoadString (the portable string table) in every file that
// sees both, so it goes; the resource table is read with LoadStringA.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#undef LoadString
