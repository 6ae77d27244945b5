// The object model as a host sees it through either factory's objects.
#include <gtest/gtest.h>

#include "framework/base_object.h"
#include "rylscene/rylscene.h"

namespace {

TEST(GuidEquals, ComparesAllSixteenBytes) {
    GUID a = kIID_ISceneSeqment;
    EXPECT_TRUE(ryl::GuidEquals(a, kIID_ISceneSeqment));
    for (int byte = 0; byte < 16; ++byte) {
        GUID b = a;
        // One flipped bit is the smallest difference a byte can have, so a comparison that skips
        // part of the GUID fails at that byte's number.
        reinterpret_cast<unsigned char*>(&b)[byte] ^= 0x01;
        EXPECT_FALSE(ryl::GuidEquals(a, b)) << "byte " << byte;
    }
}

TEST(ObjectModel, FactoryRejectsNullOut) {
    EXPECT_EQ(CreateRylSceneSeqmentInstance(nullptr), E_POINTER);
}

TEST(ObjectModel, NewObjectHoldsOneReferenceAndCountsExactly) {
    ISceneSeqment* scene = nullptr;
    ASSERT_EQ(CreateRylSceneSeqmentInstance(&scene), S_OK);
    ASSERT_NE(scene, nullptr);
    // Both calls return the count after the change, so the creation reference shows as 1 + 1 = 2,
    // then 1, then 0 at destruction.
    EXPECT_EQ(scene->AddRef(), 2u);
    EXPECT_EQ(scene->Release(), 1u);
    EXPECT_EQ(scene->Release(), 0u);
}

TEST(ObjectModel, QueryInterfaceRule) {
    ISceneSeqment* scene = nullptr;
    ASSERT_EQ(CreateRylSceneSeqmentInstance(&scene), S_OK);

    void* unknown = nullptr;
    void* own = nullptr;
    ASSERT_EQ(scene->QueryInterface(kIID_IUnknown, &unknown), S_OK);
    ASSERT_EQ(scene->QueryInterface(kIID_ISceneSeqment, &own), S_OK);
    EXPECT_EQ(unknown, static_cast<void*>(scene));
    EXPECT_EQ(own, static_cast<void*>(scene));
    EXPECT_EQ(scene->AddRef(), 4u);  // the two queries each took one

    // A marker value that is never dereferenced: a refused query must leave the caller's pointer
    // as it was, not even clearing it.
    void* untouched = reinterpret_cast<void*>(0x1234);
    EXPECT_EQ(scene->QueryInterface(kIID_IThumbnail, &untouched), E_NOINTERFACE);
    EXPECT_EQ(untouched, reinterpret_cast<void*>(0x1234));
    EXPECT_EQ(scene->QueryInterface(kIID_ISceneSeqment, nullptr), E_FAIL);
    EXPECT_EQ(scene->Release(), 3u);  // neither failure changed the count
    // Three references are left, one from creation and two from the queries. All belong to the
    // same object, so releasing through scene settles them.
    scene->Release();
    scene->Release();
    EXPECT_EQ(scene->Release(), 0u);
}

}  // namespace
