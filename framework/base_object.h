// The object model every object handed to a host shares: an atomic
// reference count, the QueryInterface rule and the hand-out of new objects.
// Header-only, so that the stand-ins' shared libraries use it too without
// linking the library.
#ifndef RYLSCENE_FRAMEWORK_BASE_OBJECT_H
#define RYLSCENE_FRAMEWORK_BASE_OBJECT_H

#include <atomic>
#include <cstring>
#include <new>
#include <utility>

#include "rylscene/com_ptr.h"
#include "rylscene/unknown.h"

namespace ryl {

// Two GUIDs are equal when both 64-bit halves are.
[[nodiscard]] inline bool GuidEquals(const GUID& a, const GUID& b) {
    uint64_t a0, a1, b0, b1;
    std::memcpy(&a0, &a, 8);
    std::memcpy(&a1, reinterpret_cast<const unsigned char*>(&a) + 8, 8);
    std::memcpy(&b0, &b, 8);
    std::memcpy(&b1, reinterpret_cast<const unsigned char*>(&b) + 8, 8);
    return a0 == b0 && a1 == b1;
}

class CBaseObject {
public:
    CBaseObject() = default;
    CBaseObject(const CBaseObject&) = delete;
    CBaseObject& operator=(const CBaseObject&) = delete;
    virtual ~CBaseObject() = default;

    uint32_t AddRef() { return refCount.fetch_add(1, std::memory_order_relaxed) + 1; }

    uint32_t Release() {
        uint32_t left = refCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) delete this;
        // Not read again: another thread may already have destroyed us.
        return left;
    }

    uint32_t RefCountForTests() const { return refCount.load(); }

private:
    std::atomic<uint32_t> refCount{0};
};

// What QueryInterface leaves in the out-pointer when it refuses an
// identifier. Hosts of the library's own objects rely on finding it as it
// was; the media sources follow COM's rule and clear it.
enum class RefusedOut { Untouched, Null };

// A component class: its interface first, CBaseObject second. Supplies the
// three IUnknown slots for IUnknown and Iid (an interface without an
// identifier of its own passes kIID_IUnknown); NullOut answers a null
// out-pointer.
template <class Interface, const GUID& Iid, HRESULT NullOut,
          RefusedOut Refused = RefusedOut::Untouched>
class ComObject : public Interface, public CBaseObject {
public:
    HRESULT RYL_STDCALL QueryInterface(const GUID& iid, void** out) override {
        if (!out) return NullOut;
        if (GuidEquals(iid, kIID_IUnknown) || GuidEquals(iid, Iid)) {
            CBaseObject::AddRef();
            *out = static_cast<Interface*>(this);
            return S_OK;
        }
        if constexpr (Refused == RefusedOut::Null) *out = nullptr;
        return E_NOINTERFACE;
    }
    RYL_ULONG RYL_STDCALL AddRef() override { return CBaseObject::AddRef(); }
    RYL_ULONG RYL_STDCALL Release() override { return CBaseObject::Release(); }
};

// Allocates and constructs an object, its count 0; null when memory runs
// out, whether the allocation answers null or a constructor throws (the
// scene object makes its engine with a plain new).
template <class T, class... Args>
[[nodiscard]] T* NewObject(Args&&... args) noexcept {
    try {
        return new (std::nothrow) T(std::forward<Args>(args)...);
    } catch (...) {
        return nullptr;
    }
}

// Hands out a new object (factories, Clone): construct, then QueryInterface
// for its own interface into the caller's out-pointer, which leaves exactly
// one reference with the caller. Without memory: E_OUTOFMEMORY, *out unwritten.
template <class T, class Interface, const GUID& Iid, class... Args>
[[nodiscard]] HRESULT HandOut(Interface** out, Args&&... args) noexcept {
    if (!out) return E_POINTER;
    T* object = NewObject<T>(std::forward<Args>(args)...);
    if (!object) return E_OUTOFMEMORY;
    HRESULT hr = object->QueryInterface(Iid, reinterpret_cast<void**>(out));
    if (hr != S_OK) delete object;
    return hr;
}

// A new object kept by its maker before anyone else sees it: one reference,
// held by the result; empty without memory.
template <class T, class... Args>
[[nodiscard]] ComPtr<T> MakeObject(Args&&... args) noexcept {
    T* object = NewObject<T>(std::forward<Args>(args)...);
    if (object) object->AddRef();
    return ComPtr<T>::Adopt(object);
}

}  // namespace ryl

#endif
