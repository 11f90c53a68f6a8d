// Class, interface, property-key and content-type identifiers that the library and the
// simulated service use. Declared with C linkage, as the SDK declares them; defined once, in
// qel_ids.cpp, so that no build links PortableDeviceGuids.
#pragma once

#include "qel_types.h"

#define QEL_IDS_GUID(name) extern "C" const GUID name;
#define QEL_IDS_KEY(name) extern "C" const PROPERTYKEY name;
#include "qel_ids.inc"
#undef QEL_IDS_GUID
#undef QEL_IDS_KEY
