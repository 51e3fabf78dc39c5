// Two promises a player builds on, checked by the fuzz target and by the
// replay of its kept inputs:
//   - the bytes a reading call delivers with MP4_OK are the file's bytes at
//     the position the track reported just before the call;
//   - a sample's answers (lookup status, decoding and composition time,
//     size, position, the random access point a seek to it chooses) are the
//     same whatever order the samples are looked up in.
#ifndef NQMP4CORE_TESTS_SUPPORT_LOOKUP_PROMISES_H
#define NQMP4CORE_TESTS_SUPPORT_LOOKUP_PROMISES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "support/player_sequence.h"

namespace nqtest {

// For PlayerOptions::on_every_piece: adds a finding when `piece` was
// delivered with MP4_OK into a buffer and its bytes are not the file's.
void CheckDeliveredBytes(const uint8_t* file, size_t file_size, const PieceView& piece,
                         std::vector<std::string>* problems);

// Opens the file from a plain memory source (reads that cannot fail, so
// that an answer depends on the file alone), looks the first samples of
// each track up in order, then by jumps after moving the tables' caches
// elsewhere and backwards, and adds a finding for the first sample of a
// track whose answers differ.
void CheckLookupOrder(const uint8_t* file, size_t file_size, std::vector<std::string>* problems);

// A source without pieces, failures or hidden length: the order check
// opens one of its own, so for other sources it would only repeat itself.
bool IsPlainSource(const SourceBehaviour& behaviour);

}  // namespace nqtest

#endif
