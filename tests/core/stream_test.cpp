#include "core/stream.h"

#include <cstring>
#include <gtest/gtest.h>

namespace {

class Counted : public CReferenced {
public:
    explicit Counted(int* destroyed) : destroyed_(destroyed) {}
    ~Counted() override { ++*destroyed_; }
    int count() const { return refcount; }

private:
    int* destroyed_;
};

TEST(RefPtr, ReleaseAtOneDestroysAndReturnsZero) {
    int destroyed = 0;
    Counted* c = new Counted(&destroyed);
    EXPECT_EQ(c->retain(), 1);
    EXPECT_EQ(c->release(), 0);
    EXPECT_EQ(destroyed, 1);
}

TEST(RefPtr, StoringRetainsNewBeforeReleasingOld) {
    int destroyed = 0;
    Counted* a = new Counted(&destroyed);
    RefPtr<Counted> p(a);
    EXPECT_EQ(a->count(), 1);
    // Storing the held object again must not drop it to 0 on the way.
    p = a;
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(a->count(), 1);
    RefPtr<Counted> q = p;
    EXPECT_EQ(a->count(), 2);
    // Storing an object that is only alive through the old value: retain comes first.
    Counted* b = new Counted(&destroyed);
    q = b;
    EXPECT_EQ(a->count(), 1);
    p = q;
    EXPECT_EQ(destroyed, 1);
    p.reset();
    q.reset();
    EXPECT_EQ(destroyed, 2);
}

TEST(MemStream, CreateSetsTrailingZeroAndState) {
    RefPtr<MemStream> s = MemStream::create(5);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->size(), 5u);
    EXPECT_EQ(s->data()[5], 0);
    EXPECT_EQ(s->state, STREAM_OK);
    EXPECT_EQ(s->writePos(), 0u);
}

TEST(MemStream, SizeZeroStartsAtEndAndRefusesEverything) {
    RefPtr<MemStream> s = MemStream::create(0);
    ASSERT_TRUE(s);
    char byte = 'x';
    EXPECT_EQ(s->state, STREAM_END);
    EXPECT_FALSE(s->write(1, &byte));
    EXPECT_FALSE(s->read(1, &byte));
    EXPECT_FALSE(s->seekRead(0));
    EXPECT_FALSE(s->seekWrite(0));
    EXPECT_EQ(s->data()[0], 0);
}

TEST(MemStream, SeeksBoundedBySize) {
    RefPtr<MemStream> s = MemStream::create(4);
    EXPECT_FALSE(s->seekRead(4));
    EXPECT_FALSE(s->seekWrite(4));
    EXPECT_TRUE(s->seekRead(3));
    EXPECT_TRUE(s->seekWrite(3));
    EXPECT_EQ(s->writePos(), 3u);
}

TEST(MemStream, WriteFillsExactlyThenRefuses) {
    RefPtr<MemStream> s = MemStream::create(4);
    EXPECT_TRUE(s->write(4, "abcd"));
    EXPECT_FALSE(s->write(1, "e"));
    EXPECT_EQ(s->writePos(), 4u);
    EXPECT_EQ(std::memcmp(s->data(), "abcd", 5), 0);
}

TEST(MemStream, LengthsThatWouldWrapAreRefused) {
    RefPtr<MemStream> s = MemStream::create(16);
    char buf[16];
    ASSERT_TRUE(s->write(8, "01234567"));
    EXPECT_FALSE(s->write(0xFFFFFFFFu, buf));
    EXPECT_FALSE(s->write(0xFFFFFFF9u, buf));
    ASSERT_TRUE(s->read(8, buf));
    EXPECT_FALSE(s->read(0xFFFFFFFFu, buf));
    EXPECT_EQ(s->writePos(), 8u);
    EXPECT_EQ(s->readPos(), 8u);
}

TEST(MemStream, CreateRefusesSizesBeyondMemory) {
    // On 32-bit targets the total would wrap; elsewhere the allocation fails or succeeds, but
    // a result is always either null or a usable stream of that size.
    MemStream* s = MemStream::create(0xFFFFFFFFu);
    if (s != nullptr) {
        RefPtr<MemStream> hold(s);
        EXPECT_EQ(s->size(), 0xFFFFFFFFu);
    }
}

TEST(MemStream, ReadingLastByteSetsEndAndSeekingBackKeepsIt) {
    RefPtr<MemStream> s = MemStream::create(3);
    s->write(3, "xyz");
    char out[3];
    EXPECT_TRUE(s->read(2, out));
    EXPECT_EQ(s->state, STREAM_OK);
    EXPECT_TRUE(s->read(1, out));
    EXPECT_EQ(s->state, STREAM_END);
    EXPECT_TRUE(s->seekRead(0));
    EXPECT_EQ(s->state, STREAM_END);
}

TEST(MemStream, ReadingIsBoundedBySizeNotWritePos) {
    RefPtr<MemStream> s = MemStream::create(4);
    s->write(1, "a");
    char out[4];
    EXPECT_TRUE(s->read(4, out));
    EXPECT_EQ(out[0], 'a');
    EXPECT_EQ(s->writePos(), 1u);
}

TEST(Stream, WriteStringCutsToMaxLen) {
    RefPtr<MemStream> s = MemStream::create(16);
    EXPECT_TRUE(s->writeString("abcdef", 3));
    EXPECT_EQ(s->writePos(), 4u);
    EXPECT_EQ(std::memcmp(s->data(),
                          "\x03"
                          "abc",
                          4),
              0);
}

TEST(Stream, WriteStringEmptyAndNullWriteOnlyTheLengthByte) {
    for (const char* text : {static_cast<const char*>(nullptr), ""}) {
        RefPtr<MemStream> s = MemStream::create(4);
        EXPECT_TRUE(s->writeString(text, 255));
        EXPECT_EQ(s->writePos(), 1u);
        EXPECT_EQ(s->data()[0], 0);
    }
}

TEST(Stream, ReadStringRoundTripAndShortStream) {
    RefPtr<MemStream> s = MemStream::create(8);
    s->writeString("hey", 255);
    char out[256];
    s->readString(out);
    EXPECT_STREQ(out, "hey");

    RefPtr<MemStream> shortStream = MemStream::create(2);
    shortStream->write(2,
                       "\x05"
                       "a");
    std::memset(out, 'q', sizeof out);
    shortStream->readString(out);
    EXPECT_STREQ(out, "");
}

}  // namespace
