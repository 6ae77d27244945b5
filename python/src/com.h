// One reference to an object with the IUnknown slots, released with the
// holder.
#ifndef RYLSCENE_PYTHON_COM_H
#define RYLSCENE_PYTHON_COM_H

#include <utility>

namespace rylpy {

template <typename T>
class Ref {
public:
    Ref() = default;
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    Ref(Ref&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    Ref& operator=(Ref&& other) noexcept {
        if (this != &other) {
            Reset();
            p_ = std::exchange(other.p_, nullptr);
        }
        return *this;
    }
    ~Ref() { Reset(); }

    void Reset() {
        if (T* old = std::exchange(p_, nullptr)) old->Release();
    }
    // The slot for an out-parameter, emptied first.
    T** Put() {
        Reset();
        return &p_;
    }
    T* Get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    T* p_ = nullptr;
};

}  // namespace rylpy

#endif
