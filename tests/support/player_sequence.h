// Everything a media player does with a file, as one bounded sequence of
// calls through the public interface: every file-level query, every track
// opened by identifier, every sample read, seeks, random-access stepping,
// chapters, the diagnostic walks and every property. The fuzzer and the
// robustness tests run the same sequence, so a crash found by one is a test
// of the other.
#ifndef NQMP4CORE_TESTS_SUPPORT_PLAYER_SEQUENCE_H
#define NQMP4CORE_TESTS_SUPPORT_PLAYER_SEQUENCE_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "api/nqmp4core.h"
#include "support/memory_source.h"

namespace nqtest {

// One delivered piece, as the sequence saw it.
struct PieceView {
  uint32_t track_id;
  Mp4Status status;       // what the reading function returned
  uint64_t position;      // nqmp4coretrack_get_next_sample_position_in_file before the call
  uint32_t capacity;      // the capacity passed
  const uint8_t* bytes;   // the caller's buffer (nullptr when the call passed none)
  const Mp4CoreSample* sample;
};

struct PlayerOptions {
  // Bound on the pieces read per track and per reading pass, so that no
  // input makes the sequence itself slow.
  uint32_t max_pieces = 3000;
  // Capacity of the first track's reads (1 byte: every sample in pieces)
  // and of every other track's.
  uint32_t first_capacity = 1;
  uint32_t large_capacity = 256 * 1024;
  // Called for every piece of the full sequential read of each track (the
  // pass that starts at sample 0 and runs to the end).
  std::function<void(const PieceView&)> on_piece;
  // Called for every call of a reading function in every pass (sequential
  // reads, a second handle, seeks, random access stepping), after the call.
  std::function<void(const PieceView&)> on_every_piece;
  // Bound on the sample bytes delivered in all (samples may overlap, so a
  // small file can describe far more bytes than it holds); 0: RunInput sets
  // 32 x the file's size + 64 KiB, less for a source of tiny pieces.
  uint64_t byte_budget = 0;
};

struct PlayerReport {
  Mp4Status open_status = MP4_ERROR;
  uint32_t tracks_opened = 0;
  uint64_t pieces = 0;        // pieces delivered with MP4_OK, all passes
  uint64_t bytes = 0;         // bytes delivered with MP4_OK, all passes
  uint32_t samples_completed = 0;  // of the sequential passes
  // Broken promises of the interface seen on the way (a piece larger than
  // its capacity, flags outside their bits, ...). Empty for a sound library.
  std::vector<std::string> problems;
};

// Runs the sequence on an open file; every track handle it opens is closed
// before it returns. The file stays open.
void RunPlayerSequence(Mp4CoreFile* file, const PlayerOptions& options, PlayerReport* report);

// How the memory source behaves, chosen by the last bytes of a fuzz input.
struct SourceBehaviour {
  uint32_t max_piece = 0;
  uint64_t fail_reads_after = UINT64_MAX;
  uint64_t fail_seeks_after = UINT64_MAX;
  bool hide_size = false;
  uint64_t fail_allocations_after = 0;  // 0: allocations never fail
  uint32_t open_flags = 0;  // MP4_OPEN_* bits; 0: the strict open
};

// Fuzz inputs end in a trailer of this many bytes that selects the source's
// behaviour; the bytes before it are the file.
constexpr size_t kTrailerSize = 4;
// Splits an input into the file's length and the behaviour. Inputs shorter
// than the trailer are files read plainly.
SourceBehaviour DecodeTrailer(const uint8_t* data, size_t size, size_t* file_size);
// The trailer that makes a plain source (the seeds carry it).
std::vector<uint8_t> PlainTrailer();

struct InputResult {
  PlayerReport report;
  uint64_t peak_bytes = 0;    // NQMalloc peak above what was live before the open
  uint64_t leaked_bytes = 0;  // NQMalloc bytes still live after the close
  uint64_t allocation_calls = 0;  // NQMalloc calls, open to close
};

// Opens the file bytes through a memory source with the behaviour, runs the
// sequence if it opened, closes everything and measures the allocations.
InputResult RunInput(const uint8_t* data, size_t size, const SourceBehaviour& behaviour,
                     const PlayerOptions& options = {});
// A fuzz input: trailer decoded, then RunInput with the open flags given.
InputResult RunFuzzInput(const uint8_t* data, size_t size, uint32_t open_flags = 0);

}  // namespace nqtest

#endif
