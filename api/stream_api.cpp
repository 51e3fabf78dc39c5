// The stream interface: segments pushed one by one. The boxes are cut out of
// the pushed bytes below (stream/box_splitter.h); what this file adds is the
// reading of each "moov" and "moof" with the file readers, through a small
// file made in memory that holds the init segment and the one fragment, laid
// out at the fragment's stream offset so that positions need no mapping.
#include <cstring>
#include <new>

#include "api/handles.h"
#include "api/nqmp4core.h"
#include "box/box_property.h"
#include "box/four_cc.h"
#include "fragment/fragment_index.h"
#include "fragment/track_fragments.h"
#include "movie/movie_box.h"
#include "movie/protection_system_box.h"
#include "movie/track_box.h"
#include "platform/nq_memory.h"
#include "platform/nq_status.h"
#include "stream/box_splitter.h"
#include "stream/stream_buffers.h"
#include "track/presentation.h"
#include "track/track_reader.h"

namespace {

// Samples one "moof" may announce: their facts are held until taken, and
// nothing in an entry-less run bounds its count.
constexpr uint64_t kMaxFragmentSamples = 1u << 20;

// A file in memory made of spans, each bytes or zeros (a filler box's body,
// an "mdat" whose bytes the stream keeps elsewhere).
struct VirtualFile {
  struct Span {
    uint64_t begin, length;
    const uint8_t* bytes;  // nullptr: zeros
  };
  static constexpr int kMaxSpans = 6;
  Span spans[kMaxSpans] = {};
  int span_count = 0;
  uint64_t size = 0;
  uint64_t position = 0;
  uint8_t filler_header[16] = {};
  uint8_t media_header[16] = {};

  void Add(const uint8_t* bytes, uint64_t length) {
    if (length == 0) return;
    spans[span_count++] = Span{size, length, bytes};
    size += length;
  }
  // A box header of `type` that makes [size, size + box) one box; false
  // when `box` cannot be one.
  bool AddBox(uint8_t* header, const char* type, uint64_t box) {
    if (box < 8) return false;
    uint32_t header_size = box > UINT32_MAX ? 16 : 8;
    if (box < header_size) return false;
    auto put = [](uint8_t* p, uint32_t v) {
      p[0] = static_cast<uint8_t>(v >> 24);
      p[1] = static_cast<uint8_t>(v >> 16);
      p[2] = static_cast<uint8_t>(v >> 8);
      p[3] = static_cast<uint8_t>(v);
    };
    put(header, header_size == 16 ? 1u : static_cast<uint32_t>(box));
    std::memcpy(header + 4, type, 4);
    if (header_size == 16) {
      put(header + 8, static_cast<uint32_t>(box >> 32));
      put(header + 12, static_cast<uint32_t>(box));
    }
    Add(header, header_size);
    Add(nullptr, box - header_size);
    return true;
  }

  static int64_t Read(void* context, void* buffer, uint32_t want) {
    auto* file = static_cast<VirtualFile*>(context);
    auto* out = static_cast<uint8_t*>(buffer);
    uint32_t got = 0;
    while (got < want && file->position < file->size) {
      const Span* span = nullptr;
      for (int i = 0; i < file->span_count; ++i) {
        const Span& s = file->spans[i];
        if (file->position >= s.begin && file->position - s.begin < s.length) span = &s;
      }
      if (span == nullptr) break;
      uint64_t from = file->position - span->begin;
      uint64_t n = span->length - from;
      if (n > want - got) n = want - got;
      if (span->bytes != nullptr) {
        std::memcpy(out + got, span->bytes + from, static_cast<size_t>(n));
      } else {
        std::memset(out + got, 0, static_cast<size_t>(n));
      }
      got += static_cast<uint32_t>(n);
      file->position += n;
    }
    return got;
  }
  static int Seek(void* context, uint64_t position) {
    static_cast<VirtualFile*>(context)->position = position;
    return 0;
  }
  static int64_t Size(void* context) {
    uint64_t size = static_cast<VirtualFile*>(context)->size;
    return size > static_cast<uint64_t>(INT64_MAX) ? -1 : static_cast<int64_t>(size);
  }
  static const Mp4ExternalSource kOps;

  Mp4Status Open(uint32_t flags, Mp4CoreFile** file) {
    Mp4OpenOptions options{sizeof(Mp4OpenOptions), flags};
    return nqmp4corefile_open_external_with_options(reinterpret_cast<uintptr_t>(&kOps),
                                                   reinterpret_cast<uintptr_t>(this), &options, file);
  }
};

const Mp4ExternalSource VirtualFile::kOps = {&VirtualFile::Read, &VirtualFile::Seek, &VirtualFile::Size, nullptr};

struct StreamTrack {
  uint32_t id;
  MediaTypeCode type;
  uint32_t timescale;
  Mp4CoreTrack* handle;  // on the init file
  Mp4CodecInfo info;
  Mp4Status info_status;
  bool has_end;          // the decoding time after the last fragment sample is known
  uint64_t end_dts;
  bool new_init;         // the next sample carries MP4_STREAM_NEW_INIT
  // A progressive file: the next table sample and its facts.
  uint32_t next, count;
  Mp4SampleInfo next_info;
};

bool SameConfiguration(const StreamTrack& a, const StreamTrack& b) {
  if (a.type != b.type || a.timescale != b.timescale || a.info_status != b.info_status) return false;
  const Mp4CodecInfo& x = a.info;
  const Mp4CodecInfo& y = b.info;
  if (std::strcmp(x.entry_type, y.entry_type) != 0 || std::strcmp(x.codecs, y.codecs) != 0) return false;
  if (x.width != y.width || x.height != y.height || x.sample_rate != y.sample_rate || x.channels != y.channels) {
    return false;
  }
  if (x.config_size != y.config_size) return false;
  return x.config_size == 0 || std::memcmp(x.config, y.config, x.config_size) == 0;
}

// The encryption facts of one fragment's samples, as the fragment's file in
// memory gave them while it was open; kept while a queued sample, or the
// sample delivered last, may ask for them.
struct CryptoRecord {
  Mp4Status status;
  uint32_t first_subsample;  // in the block's pairs (two words each)
  Mp4SampleCrypto facts;     // subsamples: nullptr, the pairs are in the block
};
struct CryptoBlock {
  uint64_t serial;
  CryptoBlock* next;
  nq::StreamBytes records;     // CryptoRecord
  nq::StreamBytes subsamples;  // uint32_t pairs
  uint32_t Count() const { return static_cast<uint32_t>(records.Size() / sizeof(CryptoRecord)); }
};

CryptoBlock* NewCryptoBlock(uint64_t serial) {
  void* memory = NQMalloc(sizeof(CryptoBlock));
  if (memory == nullptr) return nullptr;
  auto* block = new (memory) CryptoBlock();
  block->serial = serial;
  block->next = nullptr;
  return block;
}

void FreeCryptoBlock(CryptoBlock* block) {
  block->~CryptoBlock();
  NQFree(block);
}

// Fills `out` (up to out->size bytes) from `full`, as the file functions do.
template <typename T>
void CopySized(T full, T* out) {
  const uint32_t n = out->size < sizeof full ? out->size : static_cast<uint32_t>(sizeof full);
  full.size = out->size;
  std::memcpy(out, &full, n);
}

void CloseTracks(StreamTrack* tracks, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) nqmp4coretrack_close(tracks[i].handle);
  NQFree(tracks);
}

}  // namespace

struct Mp4Stream final : public nq::BoxSplitterHandler {
  nq::BoxSplitter splitter{this};
  nq::SampleQueue queue;
  nq::ByteStore store;
  uint32_t open_flags = 0;
  bool ended = false;

  nq::StreamBytes ftyp;       // the last "ftyp", while the next box may be the "moov"
  uint64_t ftyp_end = UINT64_MAX;
  nq::StreamBytes init;       // "ftyp" (when right before) and "moov"
  Mp4CoreFile* init_file = nullptr;
  VirtualFile* init_layout = nullptr;  // the source of init_file (NQMalloc)
  StreamTrack* tracks = nullptr;
  uint32_t track_count = 0;

  nq::StreamBytes moof;       // waiting for its "mdat"
  uint64_t moof_start = 0;
  bool moof_pending = false;
  uint64_t segments = 0;

  enum Media { kNone, kFragment, kProgressive } media = kNone;
  uint64_t media_begin = 0, media_end = 0;  // the current "mdat"'s payload
  // A progressive file: where it began in the stream, whether its tables
  // place its samples (no reset since its start).
  uint64_t file_base = 0;
  bool progressive = false;

  // The encryption facts of the fragments whose samples may still be asked
  // about, oldest first; `building` takes those of the fragment being read.
  CryptoBlock* crypto_head = nullptr;
  CryptoBlock* crypto_tail = nullptr;
  CryptoBlock* building = nullptr;
  uint64_t crypto_serial = 0;
  bool delivered = false;  // a sample was returned; its facts below
  uint64_t delivered_block = 0;
  uint32_t delivered_index = 0;

  // The "pssh" boxes of the current "moov" and of the "moof" boxes read
  // since, in stream order: a ring that drops the oldest past kMaxPssh.
  static constexpr uint32_t kMaxPssh = 64;
  nq::StreamBytes pssh[kMaxPssh];
  uint32_t pssh_first = 0, pssh_count = 0;
  uint32_t movie_pssh = 0;  // the count the init file gives

  ~Mp4Stream() override {
    CloseTracks(tracks, track_count);
    nqmp4corefile_close(init_file);
    NQFree(init_layout);
    if (building != nullptr) FreeCryptoBlock(building);
    while (crypto_head != nullptr) {
      CryptoBlock* next = crypto_head->next;
      FreeCryptoBlock(crypto_head);
      crypto_head = next;
    }
  }

  // Frees the blocks older than every sample that may still be asked about.
  void PruneCrypto() {
    if (crypto_head == nullptr) return;
    uint64_t needed = delivered && delivered_block != 0 ? delivered_block : UINT64_MAX;
    for (size_t i = 0; i < queue.Count(); ++i) {
      uint64_t b = queue.At(i).crypto_block;
      if (b != 0) {
        if (b < needed) needed = b;
        break;  // serials grow in queue order
      }
    }
    while (crypto_head != nullptr && crypto_head->serial < needed) {
      CryptoBlock* next = crypto_head->next;
      FreeCryptoBlock(crypto_head);
      crypto_head = next;
    }
    if (crypto_head == nullptr) crypto_tail = nullptr;
  }

  const CryptoBlock* FindCrypto(uint64_t serial) const {
    for (const CryptoBlock* b = crypto_head; b != nullptr; b = b->next) {
      if (b->serial == serial) return b;
    }
    return nullptr;
  }

  // Takes the bytes of one "pssh" box (none: a box the file could not give).
  bool AddPssh(const uint8_t* box, size_t size) {
    if (pssh_count == kMaxPssh) {
      pssh[pssh_first].Release();
      pssh_first = (pssh_first + 1) % kMaxPssh;
      --pssh_count;
    }
    nq::StreamBytes& slot = pssh[(pssh_first + pssh_count) % kMaxPssh];
    slot.Release();
    if (size != 0 && !slot.Append(box, size)) return false;
    ++pssh_count;
    return true;
  }

  // Takes the "pssh" boxes of `file` from index `from` on.
  Mp4Status TakePssh(Mp4CoreFile* file, uint32_t from) {
    uint32_t count = nqmp4corefile_get_pssh_count(file);
    for (uint32_t i = from; i < count; ++i) {
      Mp4Pssh p{};
      p.size = sizeof p;
      (void)nqmp4corefile_get_pssh(file, i, &p);
      if (!AddPssh(p.box, p.box != nullptr ? p.box_size : 0)) return MP4_ERROR;
    }
    return MP4_OK;
  }

  StreamTrack* Find(uint32_t id) {
    for (uint32_t i = 0; i < track_count; ++i) {
      if (tracks[i].id == id) return &tracks[i];
    }
    return nullptr;
  }

  bool WantsWhole(uint32_t type) override {
    return type == FourCC("moov") || type == FourCC("moof") || type == FourCC("ftyp");
  }

  Mp4Status OnBox(uint32_t type, uint64_t start, nq::StreamBytes& box) override {
    if (type == FourCC("ftyp")) {
      ftyp.Swap(box);
      ftyp_end = start + ftyp.Size();
      return MP4_OK;
    }
    if (type == FourCC("moov")) return ReadMovie(start, box);
    // "moof"
    if (init_file == nullptr) return MP4_NO_MOVIE;
    if (moof_pending) return MP4_ERROR;  // a fragment without its media
    moof.Swap(box);
    moof_start = start;
    moof_pending = true;
    return MP4_OK;
  }

  Mp4Status ReadMovie(uint64_t start, nq::StreamBytes& box) {
    if (moof_pending) return MP4_ERROR;
    nq::StreamBytes bytes;
    bool with_ftyp = ftyp.Size() != 0 && ftyp_end == start;
    if (!bytes.Reserve((with_ftyp ? ftyp.Size() : 0) + box.Size())) return MP4_ERROR;
    if (with_ftyp && !bytes.Append(ftyp.Data(), ftyp.Size())) return MP4_ERROR;
    if (!bytes.Append(box.Data(), box.Size())) return MP4_ERROR;
    ftyp.Release();

    // The new init file reads from its own copy; the old one stays until
    // the new one is read.
    void* memory = NQMalloc(sizeof(VirtualFile));
    if (memory == nullptr) return MP4_ERROR;
    auto* layout = new (memory) VirtualFile();
    layout->Add(bytes.Data(), bytes.Size());
    Mp4CoreFile* file = nullptr;
    Mp4Status status = layout->Open(open_flags | MP4_OPEN_FRAGMENTS | MP4_OPEN_EMPTY_TRACKS, &file);
    if (status != MP4_OK) {
      NQFree(layout);
      return status;
    }
    uint32_t count = file->movie->GetTrackCount();
    auto* made = static_cast<StreamTrack*>(NQMalloc(sizeof(StreamTrack) * (count == 0 ? 1 : count)));
    if (made == nullptr) {
      nqmp4corefile_close(file);
      NQFree(layout);
      return MP4_ERROR;
    }
    uint32_t opened = 0;
    bool any_samples = false;
    for (uint32_t i = 0; i < count && status == MP4_OK; ++i) {
      StreamTrack& t = made[opened];
      std::memset(&t, 0, sizeof t);
      (void)file->movie->GetTrack(PROP_TRACK_INDEX, i)->Get(PROP_TRACK_ID, &t.id);
      t.handle = nqmp4coretrack_open(file, t.id);
      if (t.handle == nullptr) {
        status = MP4_ERROR;
        break;
      }
      ++opened;
      t.type = nqmp4coretrack_get_media_type(t.handle);
      t.timescale = nqmp4coretrack_get_timescale(t.handle);
      t.info.size = sizeof(Mp4CodecInfo);
      t.info_status = nqmp4coretrack_get_codec_info(t.handle, &t.info);
      t.count = nqmp4coretrack_get_sample_count(t.handle);
      if (t.count != 0) {
        status = nqmp4coretrack_get_sample_info(t.handle, 0, &t.next_info);
        any_samples = true;
      }
      const StreamTrack* before = Find(t.id);
      t.new_init = init_file != nullptr && (before == nullptr || !SameConfiguration(*before, t));
      // A track whose configuration stays keeps its timeline.
      if (before != nullptr && !t.new_init) {
        t.has_end = before->has_end;
        t.end_dts = before->end_dts;
      }
    }
    if (status != MP4_OK) {
      CloseTracks(made, opened);
      nqmp4corefile_close(file);
      NQFree(layout);
      return status;
    }
    CloseTracks(tracks, track_count);
    nqmp4corefile_close(init_file);
    tracks = made;
    track_count = opened;
    init_file = file;
    // The layout points at these bytes; the swap keeps them where they are.
    init.Swap(bytes);
    NQFree(init_layout);
    init_layout = layout;
    progressive = any_samples;
    // A new init segment starts the "pssh" list over.
    for (uint32_t i = 0; i < kMaxPssh; ++i) pssh[i].Release();
    pssh_first = pssh_count = 0;
    movie_pssh = nqmp4corefile_get_pssh_count(init_file);
    return TakePssh(init_file, 0);
  }

  Mp4Status OnMediaStart(uint64_t start, uint32_t header_size, uint64_t size) override {
    media_begin = start + header_size;
    media_end = size == 0 ? UINT64_MAX : start + size;
    if (moof_pending) {
      media = kFragment;
      return ReadFragment(start, size);
    }
    if (init_file == nullptr) return MP4_NO_MOVIE;
    media = progressive ? kProgressive : kNone;
    return MP4_OK;
  }

  Mp4Status OnMediaBytes(uint64_t offset, const uint8_t* data, size_t size) override {
    if (media == kProgressive) NQ_RETURN_IF_FAILED(QueueTableSamples(offset + size));
    uint64_t low = queue.NeedFrom(), high = queue.NeedTo();
    uint64_t from = offset > low ? offset : low;
    uint64_t to = offset + size < high ? offset + size : high;
    if (from >= to) return MP4_OK;
    return store.Add(from, data + (from - offset), static_cast<size_t>(to - from)) ? MP4_OK : MP4_ERROR;
  }

  // Queues the table samples that begin before `arrived`, in position order.
  Mp4Status QueueTableSamples(uint64_t arrived) {
    for (;;) {
      StreamTrack* next = nullptr;
      for (uint32_t i = 0; i < track_count; ++i) {
        StreamTrack& t = tracks[i];
        if (t.next < t.count && (next == nullptr || t.next_info.position < next->next_info.position)) next = &t;
      }
      if (next == nullptr) return MP4_OK;
      const Mp4SampleInfo& info = next->next_info;
      if (info.position > UINT64_MAX - file_base) return MP4_ERROR;
      uint64_t position = file_base + info.position;
      if (position >= arrived) return MP4_OK;
      // Its bytes must lie in this "mdat": those of an earlier one are gone.
      if (position < media_begin || position > media_end || info.size > media_end - position) return MP4_ERROR;
      nq::StreamSample sample{};
      sample.position = position;
      sample.dts = info.dts;
      sample.cts = info.cts;
      sample.pts = info.pts;
      sample.track_id = next->id;
      sample.size = info.size;
      sample.duration = info.duration;
      sample.flags = info.flags;
      if (!queue.Push(sample)) return MP4_ERROR;
      if (++next->next < next->count) {
        NQ_RETURN_IF_FAILED(nqmp4coretrack_get_sample_info(next->handle, next->next, &next->next_info));
      }
    }
  }

  // Reads the waiting "moof" with the "mdat" that begins at `start` (`size`
  // 0: it runs to the end) and queues its samples in the order of its runs.
  Mp4Status ReadFragment(uint64_t start, uint64_t size) {
    moof_pending = false;
    nq::StreamBytes bytes;
    bytes.Swap(moof);
    // The file: the init segment, a filler box up to the "moof"'s stream
    // offset, the "moof", and an "mdat" of zeros that runs from the end of the
    // "moof" to the end of the stream's (2^40 bytes for one that runs to the
    // end of the stream).
    uint64_t moof_end = moof_start + bytes.Size();
    uint64_t end = size != 0 ? start + size : start + (uint64_t{1} << 40);
    if (end < start || moof_start < init.Size() || end <= moof_end) return MP4_ERROR;
    VirtualFile layout;
    layout.Add(init.Data(), init.Size());
    if (moof_start > init.Size() && !layout.AddBox(layout.filler_header, "free", moof_start - init.Size())) {
      return MP4_ERROR;
    }
    layout.Add(bytes.Data(), bytes.Size());
    if (!layout.AddBox(layout.media_header, "mdat", end - moof_end)) return MP4_ERROR;
    Mp4CoreFile* file = nullptr;
    NQ_RETURN_IF_FAILED(layout.Open(open_flags | MP4_OPEN_FRAGMENTS | MP4_OPEN_EMPTY_TRACKS, &file));
    building = NewCryptoBlock(++crypto_serial);
    Mp4Status status = building == nullptr ? MP4_ERROR : QueueFragment(file);
    if (building != nullptr) {
      // Samples queued before a failure still refer to the block.
      if (building->Count() == 0) {
        FreeCryptoBlock(building);
      } else if (crypto_tail == nullptr) {
        crypto_head = crypto_tail = building;
      } else {
        crypto_tail->next = building;
        crypto_tail = building;
      }
      building = nullptr;
    }
    if (status == MP4_OK && file->fragments != nullptr) {
      (void)file->fragments->FragmentCount();  // every "pssh" of the "moof"
      status = TakePssh(file, movie_pssh);
    }
    nqmp4corefile_close(file);
    ++segments;
    // The file in memory ends with the "mdat": a run that reads past it is
    // damage, not data still to come.
    return status == MP4_END_OF_FILE ? MP4_ERROR : status;
  }

  struct FragmentTrack {
    Mp4CoreTrack* handle;
    TrackFragments* runs;
    StreamTrack* stream_track;
    uint32_t base;     // samples of the "moov" before the fragment's
    uint32_t next_run;
    int64_t shift;     // added to the times of the runs without their own time
    bool shift_known;
  };

  Mp4Status QueueFragment(Mp4CoreFile* file) {
    uint32_t count = file->movie->GetTrackCount();
    if (count == 0 || file->fragments == nullptr) return MP4_OK;
    auto* parts = static_cast<FragmentTrack*>(NQMalloc(sizeof(FragmentTrack) * count));
    if (parts == nullptr) return MP4_ERROR;
    std::memset(parts, 0, sizeof(FragmentTrack) * count);
    Mp4Status status = MP4_OK;
    uint32_t used = 0;
    uint64_t total = 0;
    for (uint32_t i = 0; i < count && status == MP4_OK; ++i) {
      uint32_t id = 0;
      (void)file->movie->GetTrack(PROP_TRACK_INDEX, i)->Get(PROP_TRACK_ID, &id);
      TrackFragments* runs = file->fragments->Track(id);
      StreamTrack* mine = Find(id);
      if (runs == nullptr || mine == nullptr || runs->SampleCount() == 0) continue;
      FragmentTrack& part = parts[used];
      part.handle = nqmp4coretrack_open(file, id);
      if (part.handle == nullptr) {
        status = MP4_ERROR;
        break;
      }
      ++used;
      part.runs = runs;
      part.stream_track = mine;
      part.base = nqmp4coretrack_get_sample_count(part.handle) - runs->SampleCount();
      total += runs->SampleCount();
    }
    if (status == MP4_OK && total > kMaxFragmentSamples) status = MP4_ERROR;
    // The runs of all tracks in the order they stand in the "moof": each
    // track's runs are in that order already.
    while (status == MP4_OK) {
      FragmentTrack* part = nullptr;
      for (uint32_t i = 0; i < used; ++i) {
        const FragmentRun* run = parts[i].runs->Run(parts[i].next_run);
        if (run != nullptr && (part == nullptr || run->entries_position <
                                                      part->runs->Run(part->next_run)->entries_position)) {
          part = &parts[i];
        }
      }
      if (part == nullptr) break;
      status = QueueRun(part, *part->runs->Run(part->next_run++));
    }
    for (uint32_t i = 0; i < used; ++i) nqmp4coretrack_close(parts[i].handle);
    NQFree(parts);
    return status;
  }

  Mp4Status QueueRun(FragmentTrack* part, const FragmentRun& run) {
    StreamTrack& track = *part->stream_track;
    const nq::Presentation& timeline = part->handle->reader->Timeline();
    if ((run.state & TrackFragments::kOwnTime) != 0) {
      // A "tfdt" sets the time of this run and of those after it.
      part->shift = 0;
      part->shift_known = true;
    }
    for (uint32_t e = 0; e < run.sample_count; ++e) {
      Mp4SampleInfo info;
      NQ_RETURN_IF_FAILED(nqmp4coretrack_get_sample_info(part->handle, part->base + run.first_sample + e, &info));
      if (!part->shift_known) {
        // Without a "tfdt" the fragment follows the track's previous one;
        // the file in memory started it at the end of the "moov" samples.
        part->shift = track.has_end ? static_cast<int64_t>(track.end_dts - info.dts) : 0;
        part->shift_known = true;
      }
      // The bytes must lie in the "mdat" that follows the "moof".
      if (info.position < media_begin || info.position > media_end || info.size > media_end - info.position) {
        return MP4_ERROR;
      }
      nq::StreamSample sample{};
      sample.position = info.position;
      sample.dts = info.dts + static_cast<uint64_t>(part->shift);
      sample.cts = info.cts + static_cast<uint64_t>(part->shift);
      sample.pts = part->shift == 0 ? info.pts : timeline.Pts(sample.dts, sample.cts);
      sample.track_id = track.id;
      sample.size = info.size;
      sample.duration = info.duration;
      sample.segment = segments;
      sample.flags = info.flags;
      if (part->shift != 0) {
        sample.flags &= ~MP4_INFO_DISCARD;
        if (timeline.Discarded(sample.dts, sample.cts, sample.duration)) sample.flags |= MP4_INFO_DISCARD;
      }
      if (track.new_init) {
        sample.flags |= MP4_STREAM_NEW_INIT;
        track.new_init = false;
      }
      NQ_RETURN_IF_FAILED(RecordCrypto(part->handle, part->base + run.first_sample + e, &sample));
      track.end_dts = sample.dts + sample.duration;
      track.has_end = true;
      if (!queue.Push(sample)) return MP4_ERROR;
    }
    return MP4_OK;
  }

  // Keeps the encryption facts of sample `index` of the fragment's file for
  // when the sample is delivered.
  Mp4Status RecordCrypto(Mp4CoreTrack* handle, uint32_t index, nq::StreamSample* sample) {
    CryptoRecord record{};
    record.facts.size = sizeof(Mp4SampleCrypto);
    record.status = nqmp4coretrack_get_sample_crypto(handle, index, &record.facts);
    record.first_subsample = static_cast<uint32_t>(building->subsamples.Size() / (2 * sizeof(uint32_t)));
    if (record.facts.subsample_count != 0) {
      const size_t words = 2 * static_cast<size_t>(record.facts.subsample_count);
      if (!building->subsamples.Append(reinterpret_cast<const uint8_t*>(record.facts.subsamples),
                                       words * sizeof(uint32_t))) {
        return MP4_ERROR;
      }
    }
    record.facts.subsamples = nullptr;
    sample->crypto_block = building->serial;
    sample->crypto_index = building->Count();
    return building->records.Append(reinterpret_cast<const uint8_t*>(&record), sizeof record) ? MP4_OK : MP4_ERROR;
  }

  // Whether the sample's bytes are all here.
  bool Complete(const nq::StreamSample& s) const {
    if (s.position > splitter.Offset() || s.size > splitter.Offset() - s.position) return false;
    return s.size == 0 || store.Holds(s.position, s.size);
  }

  // Gives back the bytes no queued sample needs.
  void Trim() {
    if (queue.Count() == 0) {
      store.Clear();
    } else {
      store.DropBefore(queue.NeedFrom());
    }
  }
};

namespace {

bool Incomplete(const nq::StreamSample& sample, void* context) {
  return !static_cast<const Mp4Stream*>(context)->Complete(sample);
}

struct Eviction {
  uint32_t track_id;
  uint64_t dts;
};
bool Evicted(const nq::StreamSample& sample, void* context) {
  const auto* e = static_cast<const Eviction*>(context);
  return sample.track_id == e->track_id && sample.dts < e->dts;
}

}  // namespace

extern "C" {

Mp4Status nqmp4_stream_open(const Mp4OpenOptions* options, Mp4Stream** stream) {
  if (stream == nullptr) return MP4_ERROR;
  uint32_t flags = 0;
  if (options != nullptr) {
    if (options->size < 8 || (options->flags & ~MP4_OPEN_PLAYER) != 0) return MP4_ERROR;
    flags = options->flags;
  }
  void* memory = NQMalloc(sizeof(Mp4Stream));
  if (memory == nullptr) return MP4_ERROR;
  auto* made = new (memory) Mp4Stream();
  made->open_flags = flags;
  *stream = made;
  return MP4_OK;
}

void nqmp4_stream_close(Mp4Stream* stream) {
  if (stream == nullptr) return;
  stream->~Mp4Stream();
  NQFree(stream);
}

Mp4Status nqmp4_stream_set_limit(Mp4Stream* stream, uint64_t bytes) {
  if (stream == nullptr || bytes == 0) return MP4_ERROR;
  stream->splitter.SetLimit(bytes);
  return MP4_OK;
}

Mp4Status nqmp4_stream_append(Mp4Stream* stream, const uint8_t* data, size_t size) {
  if (stream == nullptr || (data == nullptr && size != 0) || stream->ended) return MP4_ERROR;
  // The encryption facts handed out so far may go now.
  stream->PruneCrypto();
  return stream->splitter.Append(data, size);
}

Mp4Status nqmp4_stream_end(Mp4Stream* stream) {
  if (stream == nullptr) return MP4_ERROR;
  stream->ended = true;
  Mp4Status status = stream->splitter.End();
  if (status == MP4_OK && stream->moof_pending) status = MP4_END_OF_FILE;
  return status;
}

Mp4Status nqmp4_stream_reset(Mp4Stream* stream) {
  if (stream == nullptr) return MP4_ERROR;
  stream->splitter.Reset();
  stream->queue.RemoveIf(&Incomplete, stream);
  stream->Trim();
  stream->moof.Release();
  stream->moof_pending = false;
  stream->ftyp.Release();
  stream->media = Mp4Stream::kNone;
  stream->progressive = false;
  stream->file_base = stream->splitter.Offset();
  stream->ended = false;
  for (uint32_t i = 0; i < stream->track_count; ++i) stream->tracks[i].has_end = false;
  return MP4_OK;
}

Mp4Status nqmp4_stream_evict_before(Mp4Stream* stream, uint32_t track_id, uint64_t dts) {
  if (stream == nullptr || stream->Find(track_id) == nullptr) return MP4_ERROR;
  Eviction eviction{track_id, dts};
  stream->queue.RemoveIf(&Evicted, &eviction);
  stream->Trim();
  return MP4_OK;
}

uint32_t nqmp4_stream_get_track_count(Mp4Stream* stream) { return stream == nullptr ? 0 : stream->track_count; }

Mp4Status nqmp4_stream_get_track(Mp4Stream* stream, uint32_t index, uint32_t* track_id, MediaTypeCode* type,
                                 uint32_t* timescale) {
  if (stream == nullptr || index >= stream->track_count) return MP4_ERROR;
  const StreamTrack& t = stream->tracks[index];
  if (track_id != nullptr) *track_id = t.id;
  if (type != nullptr) *type = t.type;
  if (timescale != nullptr) *timescale = t.timescale;
  return MP4_OK;
}

Mp4Status nqmp4_stream_get_codec_info(Mp4Stream* stream, uint32_t track_id, Mp4CodecInfo* info) {
  if (stream == nullptr || info == nullptr) return MP4_ERROR;
  StreamTrack* t = stream->Find(track_id);
  if (t == nullptr) return MP4_ERROR;
  return nqmp4coretrack_get_codec_info(t->handle, info);
}

Mp4Status nqmp4_stream_next_sample(Mp4Stream* stream, Mp4StreamSample* sample, uint8_t* buffer, uint32_t capacity) {
  if (stream == nullptr || sample == nullptr || sample->size < sizeof(Mp4StreamSample)) return MP4_ERROR;
  if (stream->queue.Count() == 0) return stream->ended ? MP4_NO_MORE_SAMPLES : MP4_NEED_MORE_DATA;
  const nq::StreamSample& next = stream->queue.At(0);
  if (!stream->Complete(next)) {
    if (!stream->ended) return MP4_NEED_MORE_DATA;
    return MP4_END_OF_FILE;
  }
  sample->track_id = next.track_id;
  sample->dts = next.dts;
  sample->cts = next.cts;
  sample->pts = next.pts;
  sample->duration = next.duration;
  sample->sample_size = next.size;
  sample->flags = next.flags;
  sample->segment = next.segment;
  stream->delivered = true;
  stream->delivered_block = next.crypto_block;
  stream->delivered_index = next.crypto_index;
  if (buffer == nullptr) return MP4_OK;
  if (capacity < next.size) return MP4_ERROR;
  if (!stream->store.Copy(next.position, next.size, buffer)) return MP4_ERROR;
  stream->queue.PopFront();
  stream->Trim();
  return MP4_OK;
}

Mp4Status nqmp4_stream_get_protection(Mp4Stream* stream, uint32_t track_id, Mp4Protection* protection) {
  if (stream == nullptr || protection == nullptr) return MP4_ERROR;
  StreamTrack* t = stream->Find(track_id);
  if (t == nullptr) return MP4_ERROR;
  return nqmp4coretrack_get_protection(t->handle, protection);
}

Mp4Status nqmp4_stream_get_sample_crypto(Mp4Stream* stream, Mp4SampleCrypto* crypto) {
  if (stream == nullptr || crypto == nullptr || crypto->size < sizeof(uint32_t) || !stream->delivered) {
    return MP4_ERROR;
  }
  const CryptoBlock* block = stream->delivered_block == 0 ? nullptr : stream->FindCrypto(stream->delivered_block);
  if (block == nullptr || stream->delivered_index >= block->Count()) return MP4_ERROR;
  CryptoRecord record;
  std::memcpy(&record, block->records.Data() + sizeof record * stream->delivered_index, sizeof record);
  Mp4SampleCrypto full = record.facts;
  if (full.subsample_count != 0) {
    full.subsamples = reinterpret_cast<const uint32_t*>(block->subsamples.Data()) + 2 * size_t{record.first_subsample};
  }
  CopySized(full, crypto);
  return record.status;
}

uint32_t nqmp4_stream_get_pssh_count(Mp4Stream* stream) { return stream == nullptr ? 0 : stream->pssh_count; }

Mp4Status nqmp4_stream_get_pssh(Mp4Stream* stream, uint32_t index, Mp4Pssh* pssh) {
  if (stream == nullptr || pssh == nullptr || pssh->size < sizeof(uint32_t) || index >= stream->pssh_count) {
    return MP4_ERROR;
  }
  const nq::StreamBytes& box = stream->pssh[(stream->pssh_first + index) % Mp4Stream::kMaxPssh];
  if (box.Size() == 0) return MP4_ERROR;  // the file could not give it
  Mp4Pssh full;
  std::memset(&full, 0, sizeof full);
  full.box = box.Data();
  full.box_size = static_cast<uint32_t>(box.Size());
  nq::PsshFields fields{};
  const Mp4Status status = nq::ParsePssh(box.Data(), box.Size(), &fields);
  if (status == MP4_OK) {
    std::memcpy(full.system_id, fields.system_id, 16);
    full.kid_count = fields.kid_count;
    full.kids = fields.kids;
    full.data_size = fields.data_size;
    full.data = fields.data;
  }
  CopySized(full, pssh);
  return status;
}

}  // extern "C"
