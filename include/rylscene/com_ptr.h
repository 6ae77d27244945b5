// ryl::ComPtr<T>: holds one reference to an object with the IUnknown slots
// and releases it with the holder. Header-only C++, so that hosts, the
// library and its tools share one smart pointer without linking anything;
// a C compiler sees only the IUnknown it builds on.
//
//   ryl::ComPtr<ISceneSeqment> scene;
//   if (CreateRylSceneSeqmentInstance(scene.Put()) != S_OK) return;
//   scene->Start();                                 // released with `scene`
//
// A raw pointer never converts by itself: Adopt takes over the reference
// the caller owns, Share takes one of its own.
#ifndef RYLSCENE_COM_PTR_H
#define RYLSCENE_COM_PTR_H

#include "rylscene/unknown.h"

#ifdef __cplusplus
#include <cstddef>
#include <type_traits>
#include <utility>

namespace ryl {

template <class T>
class ComPtr {
public:
    using element_type = T;

    constexpr ComPtr() noexcept = default;
    constexpr ComPtr(std::nullptr_t) noexcept {}
    ComPtr(const ComPtr& other) noexcept : p_(other.p_) { AddRefHeld(); }
    ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    ComPtr(const ComPtr<U>& other) noexcept : p_(other.Get()) {
        AddRefHeld();
    }
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    ComPtr(ComPtr<U>&& other) noexcept : p_(other.Detach()) {}
    ~ComPtr() { Reset(); }

    // Copy and move in one: the new reference is in hand before the old one
    // goes, so assigning an object to the holder that keeps it alive is safe.
    ComPtr& operator=(ComPtr other) noexcept {
        Swap(other);
        return *this;
    }
    ComPtr& operator=(std::nullptr_t) noexcept {
        Reset();
        return *this;
    }

    // Takes over the reference the caller owns, such as a factory's result.
    [[nodiscard]] static ComPtr Adopt(T* owned) noexcept {
        ComPtr holder;
        holder.p_ = owned;
        return holder;
    }
    // Takes a reference of its own; the caller keeps whatever it holds.
    [[nodiscard]] static ComPtr Share(T* borrowed) noexcept {
        ComPtr holder;
        holder.p_ = borrowed;
        holder.AddRefHeld();
        return holder;
    }

    // Releases what is held and takes over `owned`.
    void Attach(T* owned) noexcept { Adopt(owned).Swap(*this); }
    // Hands the reference to the caller; the holder is empty afterwards.
    [[nodiscard]] T* Detach() noexcept { return std::exchange(p_, nullptr); }
    // Releases what is held. The holder is empty before the Release runs, so
    // a destructor that reaches this holder again finds nothing to release.
    void Reset() noexcept {
        if (T* old = std::exchange(p_, nullptr)) old->Release();
    }

    // The slot for an out-parameter, emptied first: what a call stores there
    // is then owned by the holder.
    [[nodiscard]] T** Put() noexcept {
        Reset();
        return &p_;
    }
    // The same slot as QueryInterface takes it.
    [[nodiscard]] void** PutVoid() noexcept { return reinterpret_cast<void**>(Put()); }

    T* Get() const noexcept { return p_; }
    T* operator->() const noexcept { return p_; }
    T& operator*() const noexcept { return *p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }

    void Swap(ComPtr& other) noexcept { std::swap(p_, other.p_); }

    friend bool operator==(const ComPtr& a, const ComPtr& b) noexcept { return a.p_ == b.p_; }
    friend bool operator==(const ComPtr& a, std::nullptr_t) noexcept { return a.p_ == nullptr; }

private:
    void AddRefHeld() noexcept {
        if (p_) p_->AddRef();
    }

    T* p_ = nullptr;
};

}  // namespace ryl
#endif

#endif
