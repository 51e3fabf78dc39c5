// The fragment index a file carries: its "sidx" boxes (one for the file,
// one per segment, or a hierarchy of them) or, without any, the "tfra"
// boxes of the "mfra" at its end. Per track, one entry per fragment: its
// time, duration, and the byte range of its "moof" and data, as the index
// says them. Read once, on the first question; an index that points outside
// the file or at no fragment is noted and left out.
#ifndef NQMP4CORE_FRAGMENT_FRAGMENT_DIRECTORY_H
#define NQMP4CORE_FRAGMENT_FRAGMENT_DIRECTORY_H

#include <cstdint>

#include "api/nqmp4core_types.h"

class NQfileStream;
class FragmentTracks;

struct DirectoryEntry {
  uint64_t time, duration;  // the track's time scale; duration 0 where the index does not say it
  uint64_t offset;
  uint32_t size;
  uint32_t flags;  // kStartsWithSap
};

class FragmentDirectory {
 public:
  static constexpr uint32_t kStartsWithSap = 1;
  enum Source : uint32_t { kNone = 0, kSegmentIndex = 1, kRandomAccess = 2 };
  struct TrackScale {
    uint32_t track_id, timescale;
  };

  FragmentDirectory() = default;
  ~FragmentDirectory();
  FragmentDirectory(const FragmentDirectory&) = delete;
  FragmentDirectory& operator=(const FragmentDirectory&) = delete;

  // Looks for "sidx" boxes from `movie_end` on (jumping over the fragments
  // each one covers, so that one per segment costs one read each), and
  // without any for "mfro" in the last 16 bytes. `tracks` (not kept) gives
  // the time scales the entries are converted to; entries of other tracks
  // are dropped. Findings go to `notes`. A source failure is returned.
  [[nodiscard]] Mp4Status Load(NQfileStream* stream, uint64_t movie_end, const TrackScale* tracks, uint32_t count,
                               FragmentTracks& notes);

  Source From() const { return source_; }
  uint32_t Count(uint32_t track_id) const;
  const DirectoryEntry* Entry(uint32_t track_id, uint32_t index) const;

 private:
  struct List {
    uint32_t track_id, timescale;
    DirectoryEntry* entries;  // NQMalloc
    uint32_t count, capacity;
  };
  const List* Find(uint32_t track_id) const;
  List* Find(uint32_t track_id);
  bool Add(List* list, const DirectoryEntry& entry);
  [[nodiscard]] Mp4Status ReadSegmentIndex(uint64_t at, uint32_t depth, uint64_t* range_end);
  [[nodiscard]] Mp4Status ReadSegmentIndexes(uint64_t movie_end);
  [[nodiscard]] Mp4Status ReadRandomAccess();
  // Whether every list lies inside the file, in order, and its first and
  // last entries point at a fragment.
  [[nodiscard]] Mp4Status Check(FragmentTracks& notes, bool* good);
  [[nodiscard]] Mp4Status AtFragment(uint64_t offset, bool* yes);
  void Clear();

  NQfileStream* stream_ = nullptr;  // during Load
  uint64_t total_ = 0;
  List* lists_ = nullptr;  // NQMalloc
  uint32_t list_count_ = 0;
  Source source_ = kNone;
  bool malformed_ = false;
};

#endif
