/*
 * Turns the fragment index stored in a file into one list of byte ranges and times per track. Load
 * prepares an empty list for each usable track, scans the boxes after the movie for "sidx", and
 * turns to the "mfra" at the end only when that scan found none. What was collected is then
 * compared with the file itself, and a failed comparison empties the lists again. Damage the
 * readers recognise sets malformed_ while they still return MP4_OK, so the status alone does not
 * tell whether an index is usable. The private readers rely on stream_ and total_, which Load sets
 * before calling them.
 */
#include "fragment/fragment_directory.h"

#include <cstring>

#include "box/box.h"
#include "box/four_cc.h"
#include "fragment/fragment_random_access_box.h"
#include "fragment/movie_fragment_box.h"
#include "fragment/segment_index_box.h"
#include "platform/nq_file_stream.h"
#include "platform/nq_memory.h"
#include "platform/nq_status.h"

namespace {

// Deeper than any real hierarchy: a deeper one is damage.
constexpr uint32_t kMaxDepth = 8;

// `value` * to / from, saturating; exact while the product fits.
uint64_t Rescale(uint64_t value, uint32_t from, uint32_t to) {
  if (from == to || from == 0) return value;
  // Splitting off the remainder keeps the product small. 100000 from scale 90000 to 1000: whole 1
  // and rest 10000 give 1000 + 111 = 1111, rounded down.
  uint64_t whole = value / from, rest = value % from;
  if (whole != 0 && to > UINT64_MAX / whole) return UINT64_MAX;
  uint64_t a = whole * to;
  uint64_t b = rest * to / from;  // rest < from < 2^32, to < 2^32: no wrap
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

constexpr const char* kOutside = "the fragment index points outside the file: the fragments are walked instead";
constexpr const char* kStale = "the fragment index does not point at fragments: the fragments are walked instead";
constexpr const char* kUnreadable = "the fragment index cannot be read: the fragments are walked instead";

}  // namespace

FragmentDirectory::~FragmentDirectory() {
  // Clear reaches the entry arrays through lists_, so it has to run before lists_ itself is freed.
  Clear();
  NQFree(lists_);
}

// Empties the lists but keeps their track ids and time scales, so they can be filled again without
// being rebuilt. malformed_ is left as it is; Load resets it.
void FragmentDirectory::Clear() {
  for (uint32_t i = 0; i < list_count_; ++i) NQFree(lists_[i].entries);
  for (uint32_t i = 0; i < list_count_; ++i) {
    lists_[i].entries = nullptr;
    lists_[i].count = lists_[i].capacity = 0;
  }
  source_ = kNone;
}

const FragmentDirectory::List* FragmentDirectory::Find(uint32_t track_id) const {
  for (uint32_t i = 0; i < list_count_; ++i)
    if (lists_[i].track_id == track_id) return &lists_[i];
  return nullptr;
}

FragmentDirectory::List* FragmentDirectory::Find(uint32_t track_id) {
  return const_cast<List*>(static_cast<const FragmentDirectory*>(this)->Find(track_id));
}

uint32_t FragmentDirectory::Count(uint32_t track_id) const {
  const List* list = Find(track_id);
  return list != nullptr ? list->count : 0;
}

// The pointer reaches into the list's own array, so it is good only until the next Load or the
// destructor. An unknown track and an index past the end both give nullptr.
const DirectoryEntry* FragmentDirectory::Entry(uint32_t track_id, uint32_t index) const {
  const List* list = Find(track_id);
  return list != nullptr && index < list->count ? &list->entries[index] : nullptr;
}

bool FragmentDirectory::Add(List* list, const DirectoryEntry& entry) {
  if (!nq::GrowArray(&list->entries, list->count, &list->capacity, 16)) return false;
  list->entries[list->count++] = entry;
  return true;
}

Mp4Status FragmentDirectory::ReadSegmentIndex(uint64_t at, uint32_t depth, uint64_t* range_end) {
  // The depth limit also ends a hierarchy whose references lead back to itself. The top index has
  // depth 0, so depths 0 to 8 are read. With `at` below total_, the later total_ - at cannot wrap.
  if (depth > kMaxDepth || at >= total_) {
    malformed_ = true;
    return MP4_OK;
  }
  NQ_RETURN_IF_FAILED(stream_->Seek(at));
  Box box;
  uint32_t type = 0;
  NQ_RETURN_IF_FAILED(box.ReadType(stream_, &type));
  uint64_t size = box.GetSize();
  if (type != FourCC("sidx") || size < box.GetHeaderSize() || box.EndWraps() || size > total_ - at) {
    malformed_ = true;
    return MP4_OK;
  }
  SegmentIndexHeader header;
  if (ReadSegmentIndexHeader(stream_, at + box.GetHeaderSize(), at + size, &header) != MP4_OK) {
    // The header reader fails for bad content as well as for a failing source; the stream's own
    // error tells them apart, and only the latter is returned.
    if (stream_->LastError() != MP4_OK) return stream_->LastError();
    malformed_ = true;
    return MP4_OK;
  }
  if (header.first_offset > UINT64_MAX - (at + size)) {
    malformed_ = true;
    return MP4_OK;
  }
  // References count from the end of this box: a "sidx" at 1000 of 100 bytes with a first offset
  // of 0 has its first reference at 1100.
  uint64_t offset = at + size + header.first_offset;
  uint64_t time = header.earliest_time;
  // May be nullptr for a track without a list. The loop still runs then, because the child indexes
  // and the end of the range are needed all the same.
  List* list = Find(header.reference_id);
  for (uint32_t i = 0; i < header.reference_count; ++i) {
    SegmentReference reference{};
    NQ_RETURN_IF_FAILED(ReadSegmentReference(stream_, header, i, &reference));
    if (reference.is_index) {
      // The child's own end is not needed: the parent's reference size moves `offset` on below.
      uint64_t ignored = 0;
      NQ_RETURN_IF_FAILED(ReadSegmentIndex(offset, depth + 1, &ignored));
    } else if (list != nullptr && header.timescale != 0) {
      // Each start is converted from the running sum in the index's own scale, so rounding does
      // not build up from entry to entry.
      DirectoryEntry entry{Rescale(time, header.timescale, list->timescale),
                           Rescale(reference.duration, header.timescale, list->timescale), offset, reference.size,
                           reference.starts_with_sap ? kStartsWithSap : 0u};
      if (!Add(list, entry)) return MP4_ERROR;
    }
    if (offset > UINT64_MAX - reference.size || time > UINT64_MAX - reference.duration) {
      malformed_ = true;
      return MP4_OK;
    }
    offset += reference.size;
    time += reference.duration;
  }
  *range_end = offset;
  return MP4_OK;
}

Mp4Status FragmentDirectory::ReadSegmentIndexes(uint64_t movie_end) {
  // Boxes after the movie: "sidx" boxes are read; the fragments one covers
  // are jumped over, so that the "sidx" of the next segment is found next.
  uint64_t pos = movie_end;
  uint64_t covered = 0;  // the end of what the indexes read so far cover
  bool any = false;
  while (pos < total_ && !malformed_) {
    NQ_RETURN_IF_FAILED(stream_->Seek(pos));
    Box box;
    uint32_t type = 0;
    if (box.ReadType(stream_, &type) != MP4_OK) break;
    uint64_t size = box.GetSize();
    if (size < box.GetHeaderSize() || box.EndWraps()) break;
    // Tested before the jump below, so that several "sidx" boxes in a row, one per track for
    // instance, are all read before their fragments are skipped.
    if (type == FourCC("sidx")) {
      uint64_t end = 0;
      NQ_RETURN_IF_FAILED(ReadSegmentIndex(pos, 0, &end));
      any = true;
      if (end > covered) covered = end;
      pos += size;
      continue;
    }
    // With an index at 1000 of 100 bytes covering up to 9000, the box at 1100 is not examined and
    // the scan goes on at 9000. The jump only goes forward, so the loop ends.
    if (covered > pos) {
      pos = covered;
      continue;
    }
    // Before any index: only what may come between the movie and the
    // first fragment; a fragment without an index before it ends the look.
    if (!any && type == FourCC("moof")) break;
    if (any && type != FourCC("styp") && type != FourCC("free") && type != FourCC("skip") &&
        type != FourCC("emsg") && type != FourCC("prft"))
      break;
    if (size > total_ - pos) break;
    pos += size;
  }
  if (any) source_ = kSegmentIndex;
  return MP4_OK;
}

Mp4Status FragmentDirectory::ReadRandomAccess() {
  uint64_t start = 0, end = 0;
  // A file without an "mfra" fails here too; that is no error, and only the stream's own state is
  // passed up.
  if (FindFragmentRandomAccess(stream_, total_, &start, &end) != MP4_OK) return stream_->LastError();
  uint64_t pos = start + 8;
  // Cannot fall below `pos`: the "mfra" found is at least 24 bytes long, its 8-byte header and the
  // 16 of the "mfro".
  const uint64_t children_end = end - 16;  // the "mfro"
  bool any = false;
  while (pos < children_end && children_end - pos >= 8) {
    NQ_RETURN_IF_FAILED(stream_->Seek(pos));
    Box box;
    uint32_t type = 0;
    NQ_RETURN_IF_FAILED(box.ReadType(stream_, &type));
    uint64_t size = box.GetSize();
    if (size < box.GetHeaderSize() || box.EndWraps() || size > children_end - pos) {
      malformed_ = true;
      break;
    }
    if (type == FourCC("tfra")) {
      TrackRandomAccessHeader header;
      if (ReadTrackRandomAccessHeader(stream_, pos + box.GetHeaderSize(), pos + size, &header) != MP4_OK) {
        if (stream_->LastError() != MP4_OK) return stream_->LastError();
        malformed_ = true;
        break;
      }
      List* list = Find(header.track_id);
      // Only the first "tfra" with entries counts for a track; a later one would mix its entries
      // into a finished list.
      if (list != nullptr && list->count == 0) {
        any = true;
        // Several sync samples of one fragment: the fragment once, at the
        // first of them.
        for (uint32_t i = 0; i < header.entry_count; ++i) {
          TrackRandomAccessEntry e{};
          NQ_RETURN_IF_FAILED(ReadTrackRandomAccessEntry(stream_, header, i, &e));
          // Only neighbours are merged. An offset that comes back later fails the order test
          // below.
          if (list->count != 0 && list->entries[list->count - 1].offset == e.moof_offset) continue;
          // The numbers count from 1, so this is the very first sample of the fragment.
          bool sap = e.traf_number == 1 && e.trun_number == 1 && e.sample_number == 1;
          if (!Add(list, DirectoryEntry{e.time, 0, e.moof_offset, 0, sap ? kStartsWithSap : 0u}))
            return MP4_ERROR;
        }
        // Sizes and durations reach to the next fragment; the last one's
        // data to the "mfra".
        for (uint32_t i = 0; i < list->count; ++i) {
          DirectoryEntry& d = list->entries[i];
          // Offsets 1000 and 5000 with the "mfra" at 9000 give two sizes of 4000. The last entry
          // keeps duration 0, as does one whose successor has an earlier time.
          uint64_t next = i + 1 < list->count ? list->entries[i + 1].offset : start;
          if (next <= d.offset || next - d.offset > UINT32_MAX) {
            malformed_ = true;
            break;
          }
          d.size = static_cast<uint32_t>(next - d.offset);
          if (i + 1 < list->count && list->entries[i + 1].time >= d.time) d.duration = list->entries[i + 1].time - d.time;
        }
      }
    }
    pos += size;
  }
  if (any) source_ = kRandomAccess;
  return MP4_OK;
}

Mp4Status FragmentDirectory::AtFragment(uint64_t offset, bool* yes) {
  // A segment may begin with boxes before its "moof".
  *yes = false;
  uint64_t pos = offset;
  // The "moof" must be among the first four boxes: "styp", "sidx", "emsg", "moof" passes, one more
  // box in front does not.
  for (int k = 0; k < 4 && pos < total_; ++k) {
    NQ_RETURN_IF_FAILED(stream_->Seek(pos));
    Box box;
    uint32_t type = 0;
    if (box.ReadType(stream_, &type) != MP4_OK) return stream_->LastError();
    uint64_t size = box.GetSize();
    if (type == FourCC("moof")) {
      *yes = true;
      return MP4_OK;
    }
    bool before = type == FourCC("styp") || type == FourCC("sidx") || type == FourCC("emsg") ||
                  type == FourCC("prft") || type == FourCC("free");
    if (!before || size < box.GetHeaderSize() || box.EndWraps() || size > total_ - pos) return MP4_OK;
    pos += size;
  }
  return MP4_OK;
}

Mp4Status FragmentDirectory::Check(FragmentTracks& notes, bool* good) {
  *good = false;
  if (malformed_) {
    notes.Note(kUnreadable);
    return MP4_OK;
  }
  for (uint32_t i = 0; i < list_count_; ++i) {
    const List& list = lists_[i];
    for (uint32_t k = 0; k < list.count; ++k) {
      const DirectoryEntry& e = list.entries[k];
      // Compared by subtraction, so a huge offset cannot wrap past the test.
      if (e.offset >= total_ || e.size > total_ - e.offset) {
        notes.Note(kOutside);
        return MP4_OK;
      }
      // Gaps are allowed, overlaps are not: after 4000 bytes at 1000 the next entry may start at
      // 5000 or later. The sum cannot wrap, as the previous entry was found to end inside the
      // file.
      if (k != 0 && e.offset < list.entries[k - 1].offset + list.entries[k - 1].size) {
        notes.Note(kUnreadable);
        return MP4_OK;
      }
    }
    if (list.count == 0) continue;
    bool first = false, last = false;
    // Only the two ends are probed, which costs a few reads per track however many fragments are
    // listed.
    NQ_RETURN_IF_FAILED(AtFragment(list.entries[0].offset, &first));
    NQ_RETURN_IF_FAILED(AtFragment(list.entries[list.count - 1].offset, &last));
    if (!first || !last) {
      notes.Note(kStale);
      return MP4_OK;
    }
  }
  *good = true;
  return MP4_OK;
}

Mp4Status FragmentDirectory::Load(NQfileStream* stream, uint64_t movie_end, const TrackScale* tracks, uint32_t count,
                                  FragmentTracks& notes) {
  // Needs the old lists_ and list_count_, so it comes before both are reset.
  Clear();
  NQFree(lists_);
  lists_ = nullptr;
  list_count_ = 0;
  malformed_ = false;
  if (!stream->GetSourceSize(&total_)) return MP4_OK;  // a stream of unknown size has no end to look at
  if (count != 0) {
    lists_ = static_cast<List*>(NQMalloc(sizeof(List) * size_t{count}));
    if (lists_ == nullptr) return MP4_ERROR;
  }
  for (uint32_t i = 0; i < count; ++i) {
    // list_count_ grows with each list filled in, so Find sees only finished ones. For a repeated
    // track id the first time scale stays.
    if (tracks[i].track_id == 0 || Find(tracks[i].track_id) != nullptr) continue;
    lists_[list_count_++] = List{tracks[i].track_id, tracks[i].timescale, nullptr, 0, 0};
  }
  stream_ = stream;
  Mp4Status status = ReadSegmentIndexes(movie_end);
  if (status == MP4_OK && source_ == kNone && !malformed_) {
    Clear();
    status = ReadRandomAccess();
  }
  bool good = false;
  if (status == MP4_OK && source_ != kNone) status = Check(notes, &good);
  // Check runs only when there is a source; damage met before any list was taken up is noted here
  // instead.
  if (status == MP4_OK && source_ == kNone && malformed_) notes.Note(kUnreadable);
  stream_ = nullptr;
  // Also puts source_ back to kNone, so From and Count report no index after a failure.
  if (status != MP4_OK || !good) Clear();
  return status;
}
