// IUnknown as the library and its hosts lay it out: a table of pure virtual
// functions, so that the object pointer is a COM interface pointer. In C the
// same object is a struct whose first member, lpVtbl, points at a struct of
// function pointers in slot order, each taking the object as This.
#ifndef RYLSCENE_UNKNOWN_H
#define RYLSCENE_UNKNOWN_H

#include "rylscene/types.h"

#ifdef _WIN32
#define RYL_STDCALL __stdcall
#else
#define RYL_STDCALL
#endif

#ifdef _WIN32
// The SDK's own IUnknown, in its C++ form or, in C, as IUnknown/IUnknownVtbl.
#include <unknwn.h>
typedef ULONG RYL_ULONG;
#else
typedef uint32_t RYL_ULONG;
#endif

// Defines an interface identifier in both languages: an inline constant in
// C++; in C, a static constant in each translation unit that includes the
// header, so that no object file has to define it. Compare identifiers by
// value (memcmp or IsEqualGUID), never by address.
#ifdef __cplusplus
#define RYL_DEFINE_IID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
    inline constexpr GUID name = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}
#else
#define RYL_DEFINE_IID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
    static const GUID name = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}
#endif

#ifndef _WIN32
#ifdef __cplusplus
struct IUnknown {
    virtual HRESULT RYL_STDCALL QueryInterface(const GUID& iid, void** out) = 0;
    virtual RYL_ULONG RYL_STDCALL AddRef() = 0;
    virtual RYL_ULONG RYL_STDCALL Release() = 0;
};
#else
typedef struct IUnknown IUnknown;
typedef struct IUnknownVtbl {
    HRESULT(RYL_STDCALL* QueryInterface)(IUnknown* This, const GUID* iid, void** out);
    RYL_ULONG(RYL_STDCALL* AddRef)(IUnknown* This);
    RYL_ULONG(RYL_STDCALL* Release)(IUnknown* This);
} IUnknownVtbl;
struct IUnknown {
    const IUnknownVtbl* lpVtbl;
};
#endif
#endif

// {00000000-0000-0000-C000-000000000046}
RYL_DEFINE_IID(kIID_IUnknown, 0x00000000, 0x0000, 0x0000, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);

#endif
