// IUnknown as the library and its hosts lay it out: a table of pure virtual
// functions, so that the object pointer is a COM interface pointer.
#ifndef RYLSCENE_UNKNOWN_H
#define RYLSCENE_UNKNOWN_H

#include "rylscene/types.h"

#ifdef _WIN32
#define RYL_STDCALL __stdcall
#else
#define RYL_STDCALL
#endif

#ifdef _WIN32
#include <unknwn.h>
typedef ULONG RYL_ULONG;
#else
typedef uint32_t RYL_ULONG;
#endif

#ifdef __cplusplus
#ifndef _WIN32
struct IUnknown {
    virtual HRESULT RYL_STDCALL QueryInterface(const GUID& iid, void** out) = 0;
    virtual RYL_ULONG RYL_STDCALL AddRef() = 0;
    virtual RYL_ULONG RYL_STDCALL Release() = 0;
};
#endif

// {00000000-0000-0000-C000-000000000046}
inline constexpr GUID kIID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
#endif

#endif
