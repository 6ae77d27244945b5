// Fixed-width platform types shared by the library and its hosts.
#ifndef RYLSCENE_TYPES_H
#define RYLSCENE_TYPES_H

#include <stddef.h>
#include <stdint.h>

#ifdef _WIN32
// The DLL's exports come from its .def file; hosts import.
#ifdef RYLSCENE_BUILD
#define RYL_EXPORT
#else
#define RYL_EXPORT __declspec(dllimport)
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <oleauto.h>
#else
#define RYL_EXPORT __attribute__((visibility("default")))

typedef int32_t HRESULT;
#ifdef __cplusplus
typedef char16_t WCHAR;
#else
typedef uint16_t WCHAR;
#endif
typedef WCHAR* BSTR;

typedef struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
} GUID;

#pragma pack(push, 2)
typedef struct BITMAPINFOHEADER {
    uint32_t biSize;
    int32_t biWidth;
    int32_t biHeight;
    uint16_t biPlanes;
    uint16_t biBitCount;
    uint32_t biCompression;
    uint32_t biSizeImage;
    int32_t biXPelsPerMeter;
    int32_t biYPelsPerMeter;
    uint32_t biClrUsed;
    uint32_t biClrImportant;
} BITMAPINFOHEADER;
#pragma pack(pop)

typedef struct RGBQUAD {
    uint8_t rgbBlue;
    uint8_t rgbGreen;
    uint8_t rgbRed;
    uint8_t rgbReserved;
} RGBQUAD;

typedef struct BITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[1];
} BITMAPINFO;

#ifndef BI_RGB
#define BI_RGB 0u
#define BI_RLE8 1u
#define BI_RLE4 2u
#define BI_BITFIELDS 3u
#endif

#define S_OK ((HRESULT)0)
#define S_FALSE ((HRESULT)1)
#define E_NOINTERFACE ((HRESULT)0x80004002)
#define E_POINTER ((HRESULT)0x80004003)
#define E_FAIL ((HRESULT)0x80004005)
#define E_OUTOFMEMORY ((HRESULT)0x8007000E)
#define E_INVALIDARG ((HRESULT)0x80070057)

#ifdef __cplusplus
extern "C" {
#endif
// Outside Windows the library provides these with OleAut32's memory layout:
// a 4-byte length in bytes, the UTF-16 text, then a NUL.
RYL_EXPORT BSTR SysAllocString(const WCHAR* text);
RYL_EXPORT void SysFreeString(BSTR text);
RYL_EXPORT uint32_t SysStringLen(BSTR text);
#ifdef __cplusplus
}
#endif
#endif

#define RYL_SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define RYL_FAILED(hr) (((HRESULT)(hr)) < 0)

// A compile-time check of the binary layout in C++, C11 and C99 alike. Before
// C11 it declares an array whose size is negative when the check fails; every
// passing check redeclares the same char[1], which C allows, and nothing ever
// refers to it, so it needs no definition.
#if defined(__cplusplus)
#define RYL_STATIC_ASSERT(condition, message) static_assert(condition, message)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define RYL_STATIC_ASSERT(condition, message) _Static_assert(condition, message)
#else
#define RYL_STATIC_ASSERT(condition, message) extern char ryl_layout_holds[(condition) ? 1 : -1]
#endif

RYL_STATIC_ASSERT(sizeof(GUID) == 16, "GUID layout");
RYL_STATIC_ASSERT(sizeof(BITMAPINFOHEADER) == 40, "BITMAPINFOHEADER layout");
RYL_STATIC_ASSERT(sizeof(BITMAPINFO) == 44, "BITMAPINFO layout");
RYL_STATIC_ASSERT(sizeof(WCHAR) == 2, "WCHAR is one UTF-16 code unit");
RYL_STATIC_ASSERT(sizeof(HRESULT) == 4, "HRESULT is 32-bit");

#endif
