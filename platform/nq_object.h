// The named, reference-counted base of every box and stream.
#ifndef NQMP4CORE_PLATFORM_NQ_OBJECT_H
#define NQMP4CORE_PLATFORM_NQ_OBJECT_H

#include <cstddef>
#include <cstdint>

class NQobject {
 public:
  explicit NQobject(const char* name);
  virtual ~NQobject();

  NQobject(const NQobject&) = delete;
  NQobject& operator=(const NQobject&) = delete;

  // One more reference.
  virtual void Acquire();
  // One reference fewer; the object destroys itself at none.
  virtual void Release();
  virtual const char* GetObjectName() const;
  // Diagnostic; writes nothing.
  virtual void PrintRefCount() const;

  uint32_t RefCount() const { return ref_count_; }

  // Objects come from NQMalloc. A failed allocation yields nullptr (the
  // constructor is then not run), never an exception.
  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* pointer) noexcept;

 private:
  const char* object_name_;
  uint32_t ref_count_;
};

#endif
