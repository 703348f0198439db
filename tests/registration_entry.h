// The one seam between the binding tests and the module they drive. Natively
// it is the linked-in hsp3cmdinit; the Windows run defines it instead to load
// tavrel.dll with LoadLibrary and return GetProcAddress("_hsp3cmdinit@4"), the
// way the runtime finds the module. Tests reach the module through nothing
// else, so the same test source runs against both.
#pragma once

#include "host_records.h"

registration_entry tavrel_registration_entry();
