// Base classes of every box: header reading, positioning and the defaults of
// the query protocol (Get, Set, RequestBox).
#ifndef NQMP4CORE_BOX_BOX_H
#define NQMP4CORE_BOX_BOX_H

#include <cstdint>
#include <initializer_list>

#include "api/nqmp4core_types.h"
#include "box/box_property.h"
#include "box/parse_options.h"
#include "box/four_cc.h"
#include "platform/nq_file_stream.h"
#include "platform/nq_object.h"

class Box : public NQobject {
 public:
  Box();
  explicit Box(const char* name);
  ~Box() override;

  // Reads a box header at the stream's position. A box without a stream
  // takes `stream` (one reference). MP4_END_OF_FILE on a short read.
  [[nodiscard]] virtual Mp4Status ReadType(NQfileStream* stream, uint32_t* type);
  // Diagnostic walk; writes nothing.
  virtual void Print();
  // Hands a value down before Read. Returns 0 (not a status).
  virtual uint32_t Set(uint32_t key, uint32_t value);
  // Writes the value of `key` at `out`. Box answers no key: MP4_ERROR.
  virtual Mp4Status Get(uint32_t key, void* out);
  // Finds a box of `type` in this subtree: 1 and the box, or 0 and nullptr.
  virtual uint32_t RequestBox(uint32_t type, Box** out);

  // Takes over the header that `other` (a scratch box) read, with one more
  // reference to its stream, and its parse options.
  void Init(Box* other);
  // Seeks to the first payload byte; MP4_ERROR without a stream.
  [[nodiscard]] Mp4Status InitReadPos();
  // Seeks to the payload offset (from start + header size); not bounded.
  [[nodiscard]] Mp4Status GoToPosition(uint64_t offset);
  // Moves the stream to the end of the box.
  [[nodiscard]] Mp4Status Skip();
  // 1 when `position` lies within the box.
  int InsideBox(uint64_t position);

  uint64_t GetSize() const { return size_; }
  uint32_t GetType() const { return type_; }
  const char* GetBoxName() const { return box_name_; }
  uint64_t GetStartPosition() const { return start_position_; }
  uint32_t GetHeaderSize() const { return header_size_; }
  NQfileStream* GetStream() const { return stream_; }
  // The open's choices, as the box's container handed them down.
  const nq::ParseOptions& Options() const { return options_; }
  void SetOptions(const nq::ParseOptions& options) { options_ = options; }

  // A child that claims more than its container holds ends where the
  // container does: its size is cut to reach no further than `end`.
  void CutAt(uint64_t end);

  // True when the box's end lies beyond 2^64 - 1 (a 64-bit size so large
  // that start + size wraps). Such a box is taken to run to the end of the
  // stream, like a box of size 0, so that every loop still moves forward.
  bool EndWraps() const;

 protected:
  // The low 32 bits of the size minus the header size, as the payload-length
  // readers compute it; 0 when that would wrap below zero.
  uint32_t PayloadLength32() const;
  // Bytes from the current stream position to the end of the box, bounded
  // by what the stream can still deliver; the cap for any allocation sized
  // from the box's own fields.
  uint64_t BytesLeft();
  // The private table stream: clone the shared stream where it stands, skip
  // the shared stream to the box's end, keep the clone. Returns the skip's
  // status (MP4_ERROR when no clone can be made).
  [[nodiscard]] Mp4Status SwitchToPrivateStream();
  // RequestBox of a container: the box itself, then each child that is held,
  // in the order given; the first hit wins.
  uint32_t RequestInChildren(uint32_t type, Box** out, std::initializer_list<Box*> children);

  NQfileStream* stream_ = nullptr;
  uint32_t header_size_ = 0;
  uint32_t size_field_ = 0;
  uint64_t size_ = 0;
  uint32_t type_ = 0;
  uint64_t start_position_ = 0;
  const char* box_name_;
  nq::ParseOptions options_;
  // What probes of a source of unknown length found (see BytesLeft): the
  // data holds at least up to readable_end_ and ends at or before data_end_.
  uint64_t readable_end_ = 0;
  uint64_t data_end_ = UINT64_MAX;
};

class FullBox : public Box {
 public:
  FullBox();
  explicit FullBox(const char* name);
  ~FullBox() override;

  void Print() override;
  // Reads version and flags and adds 4 to the header size.
  [[nodiscard]] virtual Mp4Status Read();

  uint8_t GetVersion() const { return version_; }
  uint32_t GetFlags() const { return flags_; }

 protected:
  // Reads a time or duration field: 64 bits in a version 1 box, 32 bits
  // widened with zeros in every other version. MP4_END_OF_FILE on a short
  // read.
  [[nodiscard]] Mp4Status ReadVersionedField(uint64_t* value);

  uint8_t version_ = 0;
  uint32_t flags_ = 0;
};

// The largest n <= `want` such that the n bytes from `position` can be read
// from `stream`'s source: one probe when the claim holds, a binary search for
// the end of the data when it does not. For sources of unknown length, whose
// claimed sizes nothing else can check. Reads single bytes from the source:
// the stream keeps its position and buffer.
uint64_t ProbeAvailable(NQfileStream* stream, uint64_t position, uint64_t want);

// The bytes `stream` still holds after its position, whatever box they
// belong to, up to `want`: from the source's size, or by probing when the
// source does not know it (one probe when `want` bytes are there). The cap
// for tables whose entries may lie past their box's end.
uint64_t StreamBytesLeft(NQfileStream* stream, uint64_t want);

#endif
