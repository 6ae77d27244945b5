// ryl::ComPtr: which operations take, keep, hand on and give back a
// reference, counted on an object that records every AddRef and Release.
#include <gtest/gtest.h>

#include <utility>

#include "rylscene/com_ptr.h"
#include "rylscene/rylscene.h"

namespace {

using ryl::ComPtr;

// Starts with the one reference its maker owns; never deletes itself, so a
// test can look at it after the last Release.
class Probe : public IUnknown {
public:
    HRESULT RYL_STDCALL QueryInterface(const GUID&, void**) override { return E_NOINTERFACE; }
    RYL_ULONG RYL_STDCALL AddRef() override { return RYL_ULONG(++refs); }
    RYL_ULONG RYL_STDCALL Release() override {
        ++releases;
        if (refs == 1) {
            reachedZero = true;
            if (onLastRelease) onLastRelease();
        }
        return RYL_ULONG(--refs);
    }
    virtual ~Probe() = default;

    int refs = 1;
    int releases = 0;
    bool reachedZero = false;
    void (*onLastRelease)() = nullptr;
};

class DerivedProbe : public Probe {};

TEST(ComPtr, AdoptKeepsTheCallersReferenceShareTakesItsOwn) {
    Probe p;
    {
        auto adopted = ComPtr<Probe>::Adopt(&p);
        EXPECT_EQ(p.refs, 1);
        {
            auto shared = ComPtr<Probe>::Share(&p);
            EXPECT_EQ(p.refs, 2);
            EXPECT_EQ(shared.Get(), &p);
        }
        EXPECT_EQ(p.refs, 1);
    }
    EXPECT_EQ(p.refs, 0);
    EXPECT_EQ(p.releases, 2);
}

TEST(ComPtr, CopyAddsAReferenceMoveHandsItOn) {
    Probe p;
    auto a = ComPtr<Probe>::Adopt(&p);
    ComPtr<Probe> b = a;
    EXPECT_EQ(p.refs, 2);
    ComPtr<Probe> c = std::move(a);
    EXPECT_EQ(p.refs, 2);
    EXPECT_FALSE(a);
    EXPECT_EQ(c, b);
    ComPtr<Probe> d;
    d = std::move(c);
    EXPECT_EQ(p.refs, 2);
    EXPECT_EQ(c, nullptr);
    d = b;
    EXPECT_EQ(p.refs, 2);
    d = nullptr;
    b.Reset();
    EXPECT_EQ(p.refs, 0);
}

TEST(ComPtr, AssigningTakesTheNewReferenceBeforeReleasingTheOld) {
    Probe first, second, only;
    auto holder = ComPtr<Probe>::Adopt(&first);
    auto other = ComPtr<Probe>::Adopt(&second);
    holder = other;
    EXPECT_EQ(first.refs, 0);
    EXPECT_EQ(second.refs, 2);
    // The holder owns the only reference: assigning the object to it again
    // must never let the count pass through zero.
    holder.Attach(&only);
    const ComPtr<Probe>& itself = holder;
    holder = itself;
    holder = ComPtr<Probe>::Share(holder.Get());
    EXPECT_EQ(only.refs, 1);
    EXPECT_FALSE(only.reachedZero);
}

TEST(ComPtr, PutReleasesWhatIsHeldAndOwnsWhatTheCallStores) {
    Probe old, made;
    auto holder = ComPtr<Probe>::Adopt(&old);
    Probe** slot = holder.Put();
    EXPECT_EQ(old.refs, 0) << "released before the call";
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(*slot, nullptr);
    *slot = &made;  // what a factory does with its one reference
    EXPECT_EQ(holder.Get(), &made);
    EXPECT_EQ(made.refs, 1);
    void** untyped = holder.PutVoid();
    EXPECT_EQ(made.refs, 0);
    EXPECT_EQ(*untyped, nullptr);
}

TEST(ComPtr, DetachAndAttachMoveOwnershipWithoutCounting) {
    Probe p, q;
    auto holder = ComPtr<Probe>::Adopt(&p);
    Probe* raw = holder.Detach();
    EXPECT_EQ(raw, &p);
    EXPECT_FALSE(holder);
    EXPECT_EQ(p.refs, 1);
    holder.Attach(raw);
    EXPECT_EQ(p.refs, 1);
    holder.Attach(&q);
    EXPECT_EQ(p.refs, 0);
    EXPECT_EQ(q.refs, 1);
    holder.Attach(nullptr);
    EXPECT_EQ(q.refs, 0);
}

ComPtr<Probe>* reentered = nullptr;
Probe* seenFromRelease = reinterpret_cast<Probe*>(1);

TEST(ComPtr, HolderIsEmptyWhileTheLastReleaseRuns) {
    // An object whose destruction reaches the holder that released it (a
    // child telling its parent) must find nothing there to release again.
    Probe p;
    auto holder = ComPtr<Probe>::Adopt(&p);
    reentered = &holder;
    p.onLastRelease = [] { seenFromRelease = reentered->Get(); };
    holder.Reset();
    EXPECT_EQ(seenFromRelease, nullptr);
    EXPECT_EQ(p.releases, 1);
}

TEST(ComPtr, ConvertsToABaseInterface) {
    DerivedProbe p;
    auto derived = ComPtr<DerivedProbe>::Adopt(&p);
    ComPtr<IUnknown> copied = derived;
    EXPECT_EQ(p.refs, 2);
    ComPtr<Probe> moved = std::move(derived);
    EXPECT_EQ(p.refs, 2);
    EXPECT_EQ(copied.Get(), static_cast<IUnknown*>(moved.Get()));
    static_assert(!std::is_convertible_v<ComPtr<IUnknown>, ComPtr<Probe>>);
    static_assert(!std::is_convertible_v<Probe*, ComPtr<Probe>>, "no implicit adoption");
}

TEST(ComPtr, HoldsALibraryObject) {
    ComPtr<ISceneSeqment> scene;
    ASSERT_EQ(CreateRylSceneSeqmentInstance(scene.Put()), S_OK);
    ComPtr<ISceneSeqment> second = scene;
    EXPECT_EQ(scene->AddRef(), 3u);
    EXPECT_EQ(scene->Release(), 2u);
    second.Reset();
    EXPECT_EQ(scene->AddRef(), 2u);
    EXPECT_EQ(scene->Release(), 1u);
}

}  // namespace
