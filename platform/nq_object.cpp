/*
 * Keeps each object's reference count: construction sets it to one, and the Release that brings it
 * to zero deletes the object.
 */
#include "platform/nq_object.h"

#include "platform/nq_memory.h"

NQobject::NQobject(const char* name) : object_name_(name), ref_count_(1) {}

NQobject::~NQobject() = default;

void NQobject::Acquire() { ++ref_count_; }

// The caller must not touch the object after giving up its reference.
void NQobject::Release() {
  if (--ref_count_ == 0) delete this;
}

const char* NQobject::GetObjectName() const { return object_name_; }

void NQobject::PrintRefCount() const {}

void* NQobject::operator new(std::size_t size) noexcept { return NQMalloc(size); }

void NQobject::operator delete(void* pointer) noexcept { NQFree(pointer); }
