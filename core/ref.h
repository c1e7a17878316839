// Intrusive reference counting. CReferenced starts at count 0; RefPtr is the owning reference.
// Counts are plain integers: each object is retained and released by one thread at a time.
#pragma once

#include <cstdint>

class CReferenced {
public:
    CReferenced() : refcount(0) {}
    virtual ~CReferenced() {}

    // Adds 1 and returns the new count.
    virtual int retain() { return ++refcount; }
    // Subtracts 1 and returns the new count; at 0 the object destroys itself first.
    virtual int release() {
        std::int32_t count = --refcount;
        if (count == 0) {
            delete this;
        }
        return count;
    }

protected:
    std::int32_t refcount;
};

// Owning reference to a CReferenced object; null means "none" (and, as a result, failure).
template <class T>
class RefPtr {
public:
    RefPtr() : ptr_(nullptr) {}
    RefPtr(T* object) : ptr_(nullptr) { store(object); }  // NOLINT: implicit by design
    RefPtr(const RefPtr& other) : ptr_(nullptr) { store(other.ptr_); }
    RefPtr(RefPtr&& other) noexcept : ptr_(other.ptr_) { other.ptr_ = nullptr; }
    ~RefPtr() { reset(); }

    RefPtr& operator=(const RefPtr& other) {
        store(other.ptr_);
        return *this;
    }
    RefPtr& operator=(RefPtr&& other) noexcept {
        if (this != &other) {
            reset();
            ptr_ = other.ptr_;
            other.ptr_ = nullptr;
        }
        return *this;
    }
    RefPtr& operator=(T* object) {
        store(object);
        return *this;
    }

    // Retains the new object first, then releases the one held before.
    void store(T* object) {
        if (object == ptr_) {
            return;
        }
        if (object != nullptr) {
            object->retain();
        }
        T* old = ptr_;
        ptr_ = object;
        if (old != nullptr) {
            old->release();
        }
    }

    // Releases the held object and leaves null.
    void reset() {
        T* old = ptr_;
        ptr_ = nullptr;
        if (old != nullptr) {
            old->release();
        }
    }

    T* get() const { return ptr_; }
    T* operator->() const { return ptr_; }
    T& operator*() const { return *ptr_; }
    explicit operator bool() const { return ptr_ != nullptr; }
    bool empty() const { return ptr_ == nullptr; }

private:
    T* ptr_;
};
