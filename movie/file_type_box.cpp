#include "movie/file_type_box.h"

#include "platform/nq_memory.h"

namespace {
constexpr uint32_t kNeroBrands[] = {
    FourCC("ndsm"), FourCC("ndsp"), FourCC("ndss"), FourCC("ndsc"), FourCC("ndsh"),
    FourCC("ndxm"), FourCC("ndxp"), FourCC("ndxs"), FourCC("ndxc"), FourCC("ndxh"),
};
}  // namespace

FileTypeBox::FileTypeBox() : Box("mp4FileTypeBox") {}

FileTypeBox::~FileTypeBox() { NQFree(brands_); }

void FileTypeBox::Print() {
  Box::Print();
  for (uint32_t i = 0; i < brand_count_; ++i) (void)brands_[i];
}

Mp4Status FileTypeBox::Read() {
  NQ_RETURN_IF_FAILED(stream_->ReadU32(&major_brand_));
  NQ_RETURN_IF_FAILED(stream_->ReadU32(&minor_version_));

  // The brands fill the rest of the box. A box of size 0 runs to the end of
  // the file; one smaller than its fixed fields has no brands (the unsigned
  // subtraction would wrap).
  uint64_t left = BytesLeft();
  uint64_t wanted;
  if (size_ == 0) {
    wanted = left / 4;
  } else {
    uint32_t payload = PayloadLength32();
    wanted = payload >= 8 ? (payload - 8) / 4 : 0;
  }
  if (wanted == 0) return MP4_OK;
  // Allocate no more than the stream can deliver; a box that claims more
  // brands fails as its short read would.
  uint64_t available = left / 4;
  uint64_t count = wanted < available ? wanted : available;
  if (count != 0) {
    brands_ = static_cast<uint32_t*>(NQMalloc(count * sizeof(uint32_t)));
    if (brands_ == nullptr) return MP4_ERROR;
  }
  for (uint64_t i = 0; i < count; ++i) {
    NQ_RETURN_IF_FAILED(stream_->ReadU32(&brands_[i]));
    brand_count_ = static_cast<uint32_t>(i + 1);
  }
  return count < wanted ? MP4_END_OF_FILE : MP4_OK;
}

uint32_t FileTypeBox::isNero() {
  for (uint32_t i = 0; i < brand_count_; ++i)
    for (uint32_t nero : kNeroBrands)
      if (brands_[i] == nero) return 1;
  return 0;
}
