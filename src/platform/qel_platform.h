// The one platform header of the library's logic. Everything the logic knows of the
// platform (types, interfaces, identifiers, runtime functions) comes through here.
#pragma once

#include "qel_types.h"

#if defined(_WIN32) && __has_include(<PortableDeviceTypes.h>)
#include <PortableDeviceTypes.h>
#elif defined(_WIN32) && __has_include(<portabledevicetypes.h>)
#include <portabledevicetypes.h>
#endif
#if defined(_WIN32) && __has_include(<PortableDeviceApi.h>)
#include <PortableDeviceApi.h>
#endif
#if defined(_WIN32) && __has_include(<PortableDevice.h>)
#include <PortableDevice.h>
#endif

#include "qel_interfaces.h"
#include "qel_ids.h"
#include "qel_runtime.h"

#ifndef E_WPD_DEVICE_ALREADY_OPENED
#define E_WPD_DEVICE_ALREADY_OPENED static_cast<HRESULT>(0x802A0001u)
#endif
#ifndef E_WPD_DEVICE_NOT_OPEN
#define E_WPD_DEVICE_NOT_OPEN static_cast<HRESULT>(0x802A0002u)
#endif
#ifndef E_WPD_DEVICE_IS_HUNG
#define E_WPD_DEVICE_IS_HUNG static_cast<HRESULT>(0x802A0006u)
#endif
// The delete options: the SDK defines them in PortableDevice.h.
#if !defined(_WIN32) || !__has_include(<PortableDevice.h>)
constexpr DWORD PORTABLE_DEVICE_DELETE_NO_RECURSION = 0;
constexpr DWORD PORTABLE_DEVICE_DELETE_WITH_RECURSION = 1;
#endif
