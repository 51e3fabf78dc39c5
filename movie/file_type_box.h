// "ftyp": major brand, minor version and compatible brands.
#ifndef NQMP4CORE_MOVIE_FILE_TYPE_BOX_H
#define NQMP4CORE_MOVIE_FILE_TYPE_BOX_H

#include "box/box.h"

class FileTypeBox : public Box {
 public:
  FileTypeBox();
  ~FileTypeBox() override;

  void Print() override;
  [[nodiscard]] virtual Mp4Status Read();
  // 1 when a compatible brand is one of the Nero brands.
  virtual uint32_t isNero();

  uint32_t GetMajorBrand() const { return major_brand_; }
  uint32_t GetMinorVersion() const { return minor_version_; }
  uint32_t GetBrandCount() const { return brand_count_; }
  const uint32_t* GetBrands() const { return brands_; }

 private:
  uint32_t major_brand_ = 0;
  uint32_t minor_version_ = 0;
  uint32_t brand_count_ = 0;  // brands actually read
  uint32_t* brands_ = nullptr;
};

#endif
