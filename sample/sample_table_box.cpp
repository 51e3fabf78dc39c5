#include "sample/sample_table_box.h"

#include "box/container.h"
#include "entry/sample_description_box.h"
#include "platform/nq_memory.h"
#include "sample/chunk_offset_box.h"
#include "sample/composition_offset_box.h"
#include "sample/padding_bits_box.h"
#include "sample/sample_size_box.h"
#include "sample/sample_to_chunk_box.h"
#include "sample/sync_sample_box.h"
#include "sample/time_to_sample_box.h"

namespace {

// Reads a child of class T into a field typed by its base class ("stsz" and
// "stz2" share one field, as do "stco" and "co64").
template <class T, class Field>
Mp4Status ReadInto(Field*& field, Box& scratch) {
  T* child = new T();
  if (child == nullptr) return MP4_ERROR;
  // A repeated box replaces the earlier one, so the last wins. The field takes the child before
  // Read runs, so a child that fails to read is still freed by the destructor.
  delete field;
  field = child;
  child->Init(&scratch);
  return child->Read();
}

// The nearest-candidate search over candidates 0 .. n-1 whose values grow
// with their number. `value(j, node, &v)` gives the value of candidate j;
// `node` names the probe's place in the search tree (1 for the first probe,
// 2k and 2k + 1 below probe k; 0 for the last comparison), the same for every
// search over the same n. V is the unsigned width of the comparison, S the
// signed width of the distance.
template <class V, class S, class ValueOf>
Mp4Status Nearest(uint32_t n, V target, ValueOf&& value, uint32_t* result) {
  // Needs n of at least 1, or hi wraps; both callers check. With values 0, 10 .. 70 and target 47,
  // the probes are candidates 3, 5, 4 and 4 again at nodes 1, 3, 6 and 13; then 5 is compared with
  // 4 and wins, 3 against 7.
  uint32_t lo = 0;
  uint32_t hi = n - 1;
  uint32_t mid = hi / 2;
  uint64_t node = 1;
  V v = 0;
  NQ_RETURN_IF_FAILED(value(mid, node, &v));
  while (hi - lo > 1 && v != target) {
    if (v > target) {
      hi = mid;
      node = 2 * node;
    } else {
      lo = mid;
      node = 2 * node + 1;
    }
    mid = lo + (hi - lo) / 2;
    NQ_RETURN_IF_FAILED(value(mid, node, &v));
  }
  if (v == target) {
    *result = mid;
    return MP4_OK;
  }
  // Without an exact match mid equals lo here, so the rival is hi, which may be the last candidate
  // and not yet probed. With n of 1 both are candidate 0.
  uint32_t other = hi != mid ? hi : lo;
  V w = 0;
  NQ_RETURN_IF_FAILED(value(other, 0, &w));
  auto distance = [target](V x) {
    // The difference wraps in V and is read back as signed: 40 - 47 becomes -7, then 7. This holds
    // while the values lie less than half of V's range apart; negating in V avoids signed overflow
    // at the lowest S.
    S d = static_cast<S>(static_cast<V>(x - target));
    return d < 0 ? static_cast<V>(0) - static_cast<V>(d) : static_cast<V>(d);
  };
  *result = distance(w) < distance(v) ? other : mid;
  return MP4_OK;
}

}  // namespace

SampleTableBox::SampleTableBox() : Box("mp4SampleTableBox") {}

// Must stay in this file: the header only declares the child types, and delete needs their full
// definitions to run the destructors. The memo comes from NQMalloc, hence NQFree.
SampleTableBox::~SampleTableBox() {
  NQFree(probe_memo_);
  delete time_to_sample_;
  delete composition_offsets_;
  delete sample_descriptions_;
  delete sample_sizes_;
  delete sample_to_chunk_;
  delete chunk_offsets_;
  delete sync_samples_;
  delete padding_bits_;
}

uint32_t SampleTableBox::Set(uint32_t key, uint32_t value) {
  // Only stored: Read passes it to the stsd child, so a value set after Read does not reach that
  // child.
  if (key == PROP_MEDIA_TYPE) media_type_ = value;
  return 0;
}

Mp4Status SampleTableBox::Get(uint32_t key, void* out) {
  *static_cast<uint32_t*>(out) = 0;
  switch (key) {
    case PROP_ESD:
    case PROP_WIDTH:
    case PROP_HEIGHT:
    case PROP_SAMPLE_TYPE:
    case PROP_AVC_LENGTH_SIZE:
    case PROP_AVC_LEVEL:
    case PROP_AVC_PROFILE:
      // The child's status is dropped; with no such child the caller gets 0 and MP4_OK.
      if (sample_descriptions_ != nullptr) (void)sample_descriptions_->Get(key, out);
      return MP4_OK;
    case PROP_SAMPLE_COUNT:
      if (sample_sizes_ != nullptr) (void)sample_sizes_->Get(PROP_SAMPLE_COUNT, out);
      return MP4_OK;
    case PROP_RANDOM_ACCESS_COUNT:
      if (sync_samples_ != nullptr) {
        (void)sync_samples_->Get(PROP_SYNC_SAMPLE_COUNT, out);
      } else if (sample_sizes_ != nullptr) {
        (void)sample_sizes_->Get(PROP_SAMPLE_COUNT, out);
      }
      return MP4_OK;
    default:
      return MP4_ERROR;
  }
}

uint32_t SampleTableBox::RequestBox(uint32_t type, Box** out) {
  return RequestInChildren(type, out, {time_to_sample_, composition_offsets_, sample_descriptions_, sample_sizes_, sample_to_chunk_, chunk_offsets_, sync_samples_, padding_bits_});
}

void SampleTableBox::Print() {
  Box::Print();
  Box* children[] = {time_to_sample_, composition_offsets_, sample_descriptions_, sample_sizes_,
                     sample_to_chunk_, chunk_offsets_,       sync_samples_,        padding_bits_};
  for (Box* child : children) {
    if (child != nullptr) child->Print();
  }
}

// No table is mandatory at this stage; the lookups check for the ones they need.
Mp4Status SampleTableBox::Read() {
  return nq::ReadChildren(*this, [this](Box& scratch, uint32_t type) -> Mp4Status {
    switch (type) {
      case FourCC("stts"):
        return nq::ReadChildInto(time_to_sample_, scratch);
      case FourCC("ctts"):
        return nq::ReadChildInto(composition_offsets_, scratch);
      case FourCC("stsd"):
        return nq::ReadChildInto(sample_descriptions_, scratch,
                                 [this](SampleDescriptionBox* box) { box->Set(PROP_MEDIA_TYPE, media_type_); });
      case FourCC("stsz"):
        return ReadInto<SampleSizeBox>(sample_sizes_, scratch);
      case FourCC("stz2"):
        return ReadInto<CompactSampleSizeBox>(sample_sizes_, scratch);
      case FourCC("stsc"):
        return nq::ReadChildInto(sample_to_chunk_, scratch);
      case FourCC("stco"):
        return ReadInto<ChunkOffsetBox>(chunk_offsets_, scratch);
      case FourCC("co64"):
        return ReadInto<ChunkLargeOffsetBox>(chunk_offsets_, scratch);
      case FourCC("stss"):
        return nq::ReadChildInto(sync_samples_, scratch);
      case FourCC("padb"):
        return nq::ReadChildInto(padding_bits_, scratch);
      default:
        return nq::kSkipChild;
    }
  });
}

Mp4Status SampleTableBox::GetSample(uint32_t index, tagBoxSample* sample) {
  if (time_to_sample_ == nullptr || sample_sizes_ == nullptr || sample_to_chunk_ == nullptr ||
      chunk_offsets_ == nullptr) {
    return MP4_ERROR;
  }
  NQ_RETURN_IF_FAILED(time_to_sample_->GetDTS(index, &sample->decodingTime));
  if (composition_offsets_ != nullptr) {
    uint32_t offset = 0;
    NQ_RETURN_IF_FAILED(composition_offsets_->GetCTSOffset(index, &offset));
    sample->compositionTime = composition_offsets_->CompositionTime(sample->decodingTime, offset);
  } else {
    sample->compositionTime = sample->decodingTime;
  }
  NQ_RETURN_IF_FAILED(sample_sizes_->ReadSampleSize(index, &sample->size));
  if (padding_bits_ != nullptr) {
    NQ_RETURN_IF_FAILED(padding_bits_->GetSamplePadding(index, &sample->paddingBits));
  } else {
    sample->paddingBits = 0;
  }
  uint32_t position = 0;
  NQ_RETURN_IF_FAILED(sample_to_chunk_->GetChunkIndex(index, &position, &sample->chunkNumber));
  NQ_RETURN_IF_FAILED(sample_to_chunk_->GetSampleDescriptionIndex(sample->chunkNumber, &sample->descriptionIndex));
  NQ_RETURN_IF_FAILED(chunk_offsets_->GetChunkOffset(sample->chunkNumber, &sample->chunkOffset));
  return sample_sizes_->ReadGroupOfSamplesSize(index, position, &sample->offsetInChunk);
}

// Uses time_to_sample_ unchecked: the caller must have made sure that it exists.
Mp4Status SampleTableBox::CompositionTimeOf(uint32_t index, uint64_t* time) {
  uint64_t dts = 0;
  NQ_RETURN_IF_FAILED(time_to_sample_->GetDTS(index, &dts));
  if (composition_offsets_ == nullptr) {
    *time = dts;
    return MP4_OK;
  }
  uint32_t offset = 0;
  NQ_RETURN_IF_FAILED(composition_offsets_->GetCTSOffset(index, &offset));
  *time = composition_offsets_->CompositionTime(dts, offset);
  return MP4_OK;
}

Mp4Status SampleTableBox::GetSampleIndexWithCTS(uint64_t time, uint32_t* sampleIndex, uint32_t* randomAccessIndex) {
  if (time_to_sample_ == nullptr) {
    *sampleIndex = 0;
    *randomAccessIndex = 0;
    return MP4_OK;
  }
  uint32_t n = 0;
  if (sync_samples_ != nullptr) {
    (void)sync_samples_->Get(PROP_SYNC_SAMPLE_COUNT, &n);
  } else if (sample_sizes_ != nullptr) {
    (void)sample_sizes_->Get(PROP_SAMPLE_COUNT, &n);
  }
  // Also covers a track with neither table, and keeps n above 0 as Nearest requires.
  if (n == 0) return MP4_ERROR;
  auto sample_of = [this](uint32_t j, uint32_t* s) -> Mp4Status {
    if (sync_samples_ == nullptr) {
      *s = j;
      return MP4_OK;
    }
    return sync_samples_->GetRandomAccessPoint(j, s);
  };
  // The first probes of every search are the same few candidates: their
  // values are kept (the tables never change, so neither do they).
  if (probe_memo_ == nullptr && !probe_memo_failed_ && n >= kMinMemoCandidates) {
    probe_memo_ = static_cast<ProbeValue*>(NQMalloc(sizeof(ProbeValue) * kProbeMemoSlots));
    if (probe_memo_ == nullptr) {
      probe_memo_failed_ = true;
    } else {
      // Candidates are below n, so none can equal UINT32_MAX and an empty slot never matches.
      for (uint32_t k = 0; k < kProbeMemoSlots; ++k) probe_memo_[k].candidate = UINT32_MAX;
    }
  }
  auto value = [&](uint32_t j, uint64_t node, uint64_t* v) -> Mp4Status {
    // Node 0 marks the final comparison, which has no place of its own in the tree; deeper nodes
    // have no slot and are read each time.
    bool memoised = probe_memo_ != nullptr && node != 0 && node < kProbeMemoSlots;
    ProbeValue* slot = memoised ? &probe_memo_[node] : nullptr;
    if (slot != nullptr && slot->candidate == j) {
      *v = slot->value;
      return MP4_OK;
    }
    uint32_t s = 0;
    NQ_RETURN_IF_FAILED(sample_of(j, &s));
    NQ_RETURN_IF_FAILED(CompositionTimeOf(s, v));
    // Reached only after both reads succeeded, so a failed probe is never remembered.
    if (slot != nullptr) *slot = ProbeValue{j, *v};
    return MP4_OK;
  };
  uint32_t candidate = 0;
  // The extra parentheses keep the comma between the template arguments from splitting the macro's
  // argument.
  NQ_RETURN_IF_FAILED((Nearest<uint64_t, int64_t>(n, time, value, &candidate)));
  uint32_t s = 0;
  // Looked up again because a memo hit yields only the time, not the sample number.
  NQ_RETURN_IF_FAILED(sample_of(candidate, &s));
  *sampleIndex = s;
  *randomAccessIndex = candidate;
  return MP4_OK;
}

Mp4Status SampleTableBox::GetRandomAccessIndexWithSampleIndex(uint32_t sampleIndex, uint32_t* randomAccessIndex) {
  if (sync_samples_ == nullptr) {
    *randomAccessIndex = sampleIndex;
    return MP4_OK;
  }
  uint32_t n = sync_samples_->GetEntryCount();
  if (n == 0) return MP4_ERROR;
  auto value = [this](uint32_t j, uint64_t, uint32_t* v) { return sync_samples_->GetRandomAccessPoint(j, v); };
  // The nearest point may lie after the sample: with points at samples 0, 30 and 60, sample 50
  // gives place 2, since 60 is 10 away and 30 is 20.
  return Nearest<uint32_t, int32_t>(n, sampleIndex, value, randomAccessIndex);
}
