// The fragment index a file carries, as the C interface gives it.
#include "api/handles.h"
#include "api/nqmp4core.h"
#include "fragment/fragment_directory.h"
#include "fragment/fragment_index.h"

extern "C" {

uint32_t nqmp4corefile_get_index_entry_count(Mp4CoreFile* file, uint32_t track_id) {
  // Without MP4_OPEN_FRAGMENTS the handle has no fragment index, so the answer is 0 rather than a
  // failure.
  if (file == nullptr || file->fragments == nullptr) return 0;
  return file->fragments->Directory().Count(track_id);
}

Mp4Status nqmp4corefile_get_index_entry(Mp4CoreFile* file, uint32_t track_id, uint32_t index, Mp4IndexEntry* entry) {
  if (file == nullptr || entry == nullptr || file->fragments == nullptr) return MP4_ERROR;
  const DirectoryEntry* found = file->fragments->Directory().Entry(track_id, index);
  // Nothing is written before this point, so a failed call leaves the caller's record as it was.
  if (found == nullptr) return MP4_ERROR;
  entry->time = found->time;
  entry->duration = found->duration;
  entry->offset = found->offset;
  entry->size = found->size;
  // Translated, not copied: the directory's flag values stay internal and callers see just the
  // public bit.
  entry->flags = (found->flags & FragmentDirectory::kStartsWithSap) != 0 ? MP4_INDEX_STARTS_WITH_SAP : 0u;
  return MP4_OK;
}

}  // extern "C"
