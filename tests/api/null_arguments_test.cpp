// Every exported function takes a NULL handle and a NULL in place of each of
// its pointer arguments without a crash, and answers as its header comment
// says: a failure status, 0, or none (or success where NULL is allowed). The
// table is checked against the declarations of the public header, so that a
// new function or pointer argument comes with its row.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "api/nqmp4core.h"
#include "support/box_writer.h"
#include "support/media_files.h"
#include "support/memory_source.h"
#include "support/movie_builder.h"

namespace {

using nqtest::BoxWriter;

// An H.264 video track (with sync samples and an "avcC"), an AAC audio
// track, an initial object descriptor and a chapter list: every function
// then has something to answer, and the paths that write results are taken.
std::vector<uint8_t> RichMovie() {
  // Tracks 1 and 2 are opened by these ids in the tests below, and several expected values there
  // come from this builder: the ids, the first sample's 40 bytes and the "avcC" numbers. A change
  // here has to be carried into those checks as well.
  nqtest::TrackSpec video;
  video.track_id = 1;
  // The first size is read back as piece.size after the whole table has run. The largest sample
  // also has to fit the 64-byte buffers that the tests pass; 40 does.
  video.sizes = {40, 30, 30};
  // Sample numbers count from one in "stss", so of the three samples the first and the last are
  // random access points and the middle one is not.
  video.sync = {1, 3};
  video.has_stss = true;
  video.sample_entries = [](BoxWriter& w) {
    nqtest::WriteVisualEntry(w, "avc1", 320, 240, [](BoxWriter& b) {
      b.Box("avcC", [](BoxWriter& c) {
        // The H.264 getters are checked against these bytes: profile 66, level 30, and a NAL
        // length size taken from the low two bits of 0xFF, which are 3 and stand for 3 + 1 = 4
        // bytes. The low five bits of 0xE1 give the number of sequence parameter sets that follow,
        // here 1.
        c.U8(1).U8(66).U8(0).U8(30).U8(0xFF).U8(0xE1);
        // The 16-bit length has to equal the number of bytes after it. The set repeats the profile
        // and level of the record above: 0x42 is 66 and 0x1E is 30.
        c.U16(4).Bytes({0x67, 0x42, 0x00, 0x1E});
        // One picture parameter set of two bytes closes the record, again with its count and its
        // length written by hand.
        c.U8(1).U16(2).Bytes({0x68, 0xCE});
      });
    });
    return 1u;
  };
  nqtest::TrackSpec audio;
  // Besides the audio getters, this track serves as the counterexample for the H.264 getters,
  // since it has no AVC sample entry.
  audio.track_id = 2;
  audio.handler = "soun";
  audio.sizes = {10, 10};
  nqtest::MovieSpec movie;
  movie.tracks = {video, audio};
  movie.extra_moov = [](BoxWriter& m) {
    // With this box present, the get_iod row that passes NULL for the count can expect a pointer.
    // Without the box, "no descriptor" and "refused the NULL" would look the same.
    m.FullBox("iods", 0, 0, [](BoxWriter& b) { b.Bytes({0x10, 0x07, 0x00, 0x4F, 0xFF, 0xFF, 0x0F, 0x7F, 0xFF}); });
    m.Box("udta", [](BoxWriter& u) {
      // Version 1 of the list: a byte, a 32-bit count of 1, then the entry as a 64-bit time 0, a
      // length byte and the title. The 5 is the length of "Start" and changes with it. The entry
      // lets the chapter rows that leave out the title buffer ask for index 0 and succeed.
      u.FullBox("chpl", 1, 0, [](BoxWriter& c) { c.U8(0).U32(1).U64(0).U8(5).Str("Start"); });
    });
  };
  return nqtest::BuildMovie(movie).bytes;
}

// The handles are borrowed. The test that fills this in owns the file and both tracks and has to
// keep them open until the last row has been called. Rows that pass a NULL handle ignore it.
struct Env {
  Mp4CoreFile* file;
  Mp4CoreTrack* video;
  Mp4CoreTrack* audio;
};

// A pointer result as 0 (none) or 1.
uint64_t Some(const void* p) { return p != nullptr ? 1 : 0; }

// An empty stream, made once and kept for the process.
Mp4Stream* Stream() {
  // The initializer runs on the first call only, and later calls return the same stream. Rows
  // depend on it staying empty: next_sample expects MP4_NEED_MORE_DATA, and a row that appended
  // real data here would change that answer for the rows after it.
  static Mp4Stream* stream = [] {
    Mp4Stream* s = nullptr;
    (void)nqmp4_stream_open(nullptr, &s);
    return s;
  }();
  return stream;
}

// One row of the table. The function name and the argument position form the key that the coverage
// test compares with the header; the call and the expected value are what the other test runs. A
// row therefore needs both halves right, because nothing ties the key to what the lambda really
// passes.
struct NullCase {
  // Spelled exactly as in the header, because the coverage test looks it up among the parsed
  // declarations.
  std::string function;
  // Rows for functions without a pointer argument, such as nqmp4_status_string and
  // nqmp4_last_network_error, carry 0 here just to have a key.
  int argument;  // the position (from 0) of the argument passed as NULL
  // Folds every kind of answer into one integer: a status or count is widened, a pointer becomes 0
  // or 1 through Some, and a void function gives 0 once it has returned. The braces in
  // uint64_t{...} make the compiler reject a result that could lose its value, such as a signed
  // variable.
  std::function<uint64_t(const Env&)> call;
  // Compared for equality with the folded answer. Where a row adds Some(f) to a status, this is
  // the sum of both parts.
  uint64_t expected;
};

// Names the row in a failure message, for example "nqmp4corefile_get_tag argument 2", since the
// rows share one EXPECT and its line alone would not tell them apart.
std::string Label(const NullCase& c) { return c.function + " argument " + std::to_string(c.argument); }

// The statuses as uint64_t, the type of NullCase::expected, so that they fit the braced rows
// without a conversion in each.
const uint64_t kError = MP4_ERROR;
const uint64_t kOk = MP4_OK;

// Builds the whole table anew on each call. The lambdas run after this function has returned, so
// the scratch variables they write to are static; ordinary locals would be gone by then. Rows
// share these variables and overwrite each other's results, which does no harm because a row is
// judged by its return value alone.
std::vector<NullCase> Cases() {
  static uint8_t buffer[64];
  static Mp4CoreSample piece;
  // Gives the sample record a real destination, so that in the rows with a NULL track the handle
  // is the only thing wrong with the call.
  piece.buffer = buffer;
  static uint32_t u32;
  static uint64_t u64;
  // One byte longer than the capacity of 15 that the rows pass, which leaves room for the
  // terminating zero.
  static char title[16];
  // A plain local, so the lambdas that use it are written with [=] and keep its value, while the
  // static variables need no capture.
  const uint32_t cap = sizeof buffer;
  // The rows run in this order on one set of handles. A row that moves a track's position or
  // changes a setting acts on those after it, so no row should count on a position left by
  // another. For the void functions the expected 0 says only that the call came back.
  return {
      // ---- A NULL handle, every other argument valid.
      {"nqmp4corefile_close", 0, [](const Env&) { nqmp4corefile_close(nullptr); return uint64_t{0}; }, 0},
      {"nqmp4corefile_print", 0, [](const Env&) { nqmp4corefile_print(nullptr); return uint64_t{0}; }, 0},
      {"nqmp4corefile_get_iod", 0, [](const Env&) { return Some(nqmp4corefile_get_iod(nullptr, &u32)); }, 0},
      {"nqmp4corefile_get_video_trackid", 0, [](const Env&) { return uint64_t{nqmp4corefile_get_video_trackid(nullptr)}; }, 0},
      {"nqmp4corefile_get_audio_trackid", 0, [](const Env&) { return uint64_t{nqmp4corefile_get_audio_trackid(nullptr)}; }, 0},
      {"nqmp4corefile_count_tracks_of_type", 0,
       [](const Env&) { return uint64_t{nqmp4corefile_count_tracks_of_type(nullptr, MEDIA_TYPE_VIDEO)}; }, 0},
      {"nqmp4corefile_get_trackid_by_index_and_type", 0,
       [](const Env&) { return uint64_t{nqmp4corefile_get_trackid_by_index_and_type(nullptr, 1, MEDIA_TYPE_VIDEO, &u32)}; },
       kError},
      {"nqmp4corefile_get_video_width", 0, [](const Env&) { return uint64_t{nqmp4corefile_get_video_width(nullptr)}; }, 0},
      {"nqmp4corefile_get_video_height", 0, [](const Env&) { return uint64_t{nqmp4corefile_get_video_height(nullptr)}; }, 0},
      {"nqmp4corefile_get_closest_chapter", 0,
       [](const Env&) { return uint64_t{nqmp4corefile_get_closest_chapter(nullptr, 0, &u64, title, 15, 0)}; }, kError},
      {"nqmp4corefile_get_chapter_by_index", 0,
       [](const Env&) { return uint64_t{nqmp4corefile_get_chapter_by_index(nullptr, 0, &u64, title, 15)}; }, kError},
      {"nqmp4corefile_is_nero_file", 0, [](const Env&) { return uint64_t{nqmp4corefile_is_nero_file(nullptr)}; }, 0},
      {"nqmp4corefile_get_tag_count", 0, [](const Env&) { return uint64_t{nqmp4corefile_get_tag_count(nullptr)}; }, 0},
      {"nqmp4corefile_get_tag", 0, [](const Env&) {
         // A complete output record, so the failure can be put down to the NULL handle. Static
         // storage also means that it starts out zeroed.
         static Mp4Tag tag;
         return uint64_t{nqmp4corefile_get_tag(nullptr, 0, &tag)};
       }, kError},
      {"nqmp4corefile_get_chapter_count", 0, [](const Env&) { return uint64_t{nqmp4corefile_get_chapter_count(nullptr)}; }, 0},
      {"nqmp4corefile_get_chapter", 0,
       [](const Env&) { return uint64_t{nqmp4corefile_get_chapter(nullptr, 0, &u64, &u64, title, 15)}; }, kError},
      {"nqmp4coretrack_open", 0, [](const Env&) { return Some(nqmp4coretrack_open(nullptr, 1)); }, 0},
      {"nqmp4coretrack_close", 0, [](const Env&) { nqmp4coretrack_close(nullptr); return uint64_t{0}; }, 0},
      {"nqmp4coretrack_print", 0, [](const Env&) { nqmp4coretrack_print(nullptr); return uint64_t{0}; }, 0},
      {"nqmp4coretrack_get_next_sample", 0,
       [=](const Env&) { return uint64_t{nqmp4coretrack_get_next_sample(nullptr, &piece, cap)}; }, kError},
      {"nqmp4coretrack_get_next_random_access_point", 0,
       [=](const Env&) { return uint64_t{nqmp4coretrack_get_next_random_access_point(nullptr, &piece, cap)}; }, kError},
      {"nqmp4coretrack_get_prev_random_access_point", 0,
       [=](const Env&) { return uint64_t{nqmp4coretrack_get_prev_random_access_point(nullptr, &piece, cap)}; }, kError},
      {"nqmp4coretrack_seekto_sample", 0, [](const Env&) { return uint64_t{nqmp4coretrack_seekto_sample(nullptr, 0)}; }, kError},
      {"nqmp4coretrack_seekto_CTS", 0, [](const Env&) { return uint64_t{nqmp4coretrack_seekto_CTS(nullptr, 0, &u64)}; }, kError},
      {"nqmp4coretrack_is_random_seekable", 0, [](const Env&) { return uint64_t{nqmp4coretrack_is_random_seekable(nullptr)}; }, 0},
      {"nqmp4coretrack_get_sample_count", 0, [](const Env&) { return uint64_t{nqmp4coretrack_get_sample_count(nullptr)}; }, 0},
      {"nqmp4coretrack_get_next_sample_size", 0,
       [](const Env&) { return uint64_t{nqmp4coretrack_get_next_sample_size(nullptr)}; }, 0},
      {"nqmp4coretrack_get_next_sample_position_in_file", 0,
       [](const Env&) { return uint64_t{nqmp4coretrack_get_next_sample_position_in_file(nullptr, &u64)}; }, kError},
      {"nqmp4coretrack_get_random_access_sample_count", 0,
       [](const Env&) { return uint64_t{nqmp4coretrack_get_random_access_sample_count(nullptr)}; }, 0},
      {"nqmp4coretrack_get_media_type", 0, [](const Env&) { return uint64_t{nqmp4coretrack_get_media_type(nullptr)}; }, 0},
      {"nqmp4coretrack_get_trackid", 0, [](const Env&) { return uint64_t{nqmp4coretrack_get_trackid(nullptr)}; }, 0},
      {"nqmp4coretrack_get_timescale", 0, [](const Env&) { return uint64_t{nqmp4coretrack_get_timescale(nullptr)}; }, 0},
      {"nqmp4coretrack_get_duration", 0, [](const Env&) { return nqmp4coretrack_get_duration(nullptr); }, 0},
      {"nqmp4coretrack_get_sample_type", 0, [](const Env&) { return uint64_t{nqmp4coretrack_get_sample_type(nullptr)}; }, 0},
      {"nqmp4coretrack_is_esd_with_descriptor", 0,
       [](const Env&) { return uint64_t{nqmp4coretrack_is_esd_with_descriptor(nullptr)}; }, 0},
      {"nqmp4coretrack_get_ESD", 0, [](const Env&) { return Some(nqmp4coretrack_get_ESD(nullptr, &u32)); }, 0},
      {"nqmp4coretrack_get_h264_LengthSize", 0,
       [](const Env&) { return uint64_t{nqmp4coretrack_get_h264_LengthSize(nullptr, &u32)}; }, kError},
      {"nqmp4coretrack_get_h264_level", 0, [](const Env&) { return uint64_t{nqmp4coretrack_get_h264_level(nullptr, &u32)}; }, kError},
      {"nqmp4coretrack_get_h264_profile", 0,
       [](const Env&) { return uint64_t{nqmp4coretrack_get_h264_profile(nullptr, &u32)}; }, kError},
      {"nqmp4coretrack_get_track_sample_rate", 0,
       [](const Env&) { return uint64_t{nqmp4coretrack_get_track_sample_rate(nullptr, &u32)}; }, kError},
      {"nqmp4coretrack_get_track_channel_count", 0,
       [](const Env&) { return uint64_t{nqmp4coretrack_get_track_channel_count(nullptr, &u32)}; }, kError},
      {"nqmp4coretrack_get_track_bit_per_sample", 0,
       [](const Env&) { return uint64_t{nqmp4coretrack_get_track_bit_per_sample(nullptr, &u32)}; }, kError},
      {"nqmp4coretrack_get_track_width", 0, [](const Env&) { return uint64_t{nqmp4coretrack_get_track_width(nullptr, &u32)}; }, kError},
      {"nqmp4coretrack_get_track_height", 0,
       [](const Env&) { return uint64_t{nqmp4coretrack_get_track_height(nullptr, &u32)}; }, kError},
      {"nqmp4coretrack_get_track_size", 0,
       [](const Env&) { return uint64_t{nqmp4coretrack_get_track_size(nullptr, &u32, &u32)}; }, kError},

      // ---- A valid handle and NULL in place of one other pointer.
      {"nqmp4_status_string", 0, [](const Env&) { return Some(nqmp4_status_string(12345)); }, 1},
      {"nqmp4corefile_open", 0, [](const Env&) {
         // Starts as NULL so that Some(f) shows whether the call stored a handle. A refusal gives
         // kError + 0; a call that failed and still handed out a file would give kError + 1 and
         // miss the expected value.
         Mp4CoreFile* f = nullptr;
         return uint64_t{nqmp4corefile_open(nullptr, 0, &f)} + Some(f);
       }, kError},
      {"nqmp4corefile_open", 2,
       [](const Env&) {
         // The path names a sample movie and not a made-up file, so the missing place for the
         // handle is the fault under test. The string is held in a local because c_str() points
         // into it during the call.
         const std::string path = nqtest::MediaPath(nqtest::MediaDir::kSamples, "testcard.mp4");
         return uint64_t{nqmp4corefile_open(path.c_str(), 0, nullptr)};
       }, kError},
      {"nqmp4corefile_open_external", 0, [](const Env&) {
         // The same sum as for the open by path: the status plus 1 if a handle came back in spite
         // of the failure.
         Mp4CoreFile* f = nullptr;
         return uint64_t{nqmp4corefile_open_external(0, 0, &f)} + Some(f);
       }, kError},
      {"nqmp4corefile_open_external", 2, [](const Env&) {
         // The table of operations and the source travel as integers holding their addresses, so
         // nothing keeps the source alive for the library. It has to be a named local that lasts
         // through the call.
         nqtest::MemorySource source(RichMovie());
         return uint64_t{nqmp4corefile_open_external(reinterpret_cast<uintptr_t>(&nqtest::MemorySource::kOps),
                                                     reinterpret_cast<uintptr_t>(&source), nullptr)};
       }, kError},
      {"nqmp4corefile_open_with_options", 0, [](const Env&) {
         Mp4CoreFile* f = nullptr;
         // The options begin with their own size, followed by the open mode. They are complete
         // here, which leaves the NULL path as the one thing wrong.
         Mp4OpenOptions o{sizeof(Mp4OpenOptions), MP4_OPEN_PLAYER};
         return uint64_t{nqmp4corefile_open_with_options(nullptr, &o, &f)} + Some(f);
       }, kError},
      // No options: the strict open.
      {"nqmp4corefile_open_with_options", 1, [](const Env&) {
         Mp4CoreFile* f = nullptr;
         Mp4Status status = nqmp4corefile_open_with_options(nqtest::MediaPath(nqtest::MediaDir::kSamples, "testcard.mp4").c_str(), nullptr, &f);
         // Taken before the close, because the handle's value may not be used afterwards. A
         // successful open that stored a file adds 1 to kOk.
         uint64_t opened = Some(f);
         // Closes without asking whether the open worked: closing NULL is allowed, as the first
         // row of the table checks.
         nqmp4corefile_close(f);
         return uint64_t{status} + opened;
       }, kOk + 1},
      {"nqmp4corefile_open_with_options", 2, [](const Env&) {
         Mp4OpenOptions o{sizeof(Mp4OpenOptions), MP4_OPEN_PLAYER};
         return uint64_t{nqmp4corefile_open_with_options(nqtest::MediaPath(nqtest::MediaDir::kSamples, "testcard.mp4").c_str(), &o, nullptr)};
       }, kError},
      {"nqmp4corefile_open_external_with_options", 2, [](const Env&) {
         // Declared before the file and so destroyed after the close below. The file reads through
         // this object, and the order has to stay that way round.
         nqtest::MemorySource source(RichMovie());
         Mp4CoreFile* f = nullptr;
         Mp4Status status = nqmp4corefile_open_external_with_options(
             reinterpret_cast<uintptr_t>(&nqtest::MemorySource::kOps), reinterpret_cast<uintptr_t>(&source), nullptr, &f);
         uint64_t opened = Some(f);
         // The close has to come before the lambda returns, because the source that the file reads
         // from ends with it.
         nqmp4corefile_close(f);
         return uint64_t{status} + opened;
       }, kOk + 1},
      {"nqmp4corefile_open_external_with_options", 3, [](const Env&) {
         nqtest::MemorySource source(RichMovie());
         // Everything but the output pointer is valid: the operations, the source and the options.
         Mp4OpenOptions o{sizeof(Mp4OpenOptions), MP4_OPEN_PLAYER};
         return uint64_t{nqmp4corefile_open_external_with_options(
             reinterpret_cast<uintptr_t>(&nqtest::MemorySource::kOps), reinterpret_cast<uintptr_t>(&source), &o, nullptr)};
       }, kError},
      {"nqmp4corefile_refresh", 0, [](const Env&) { return uint64_t{nqmp4corefile_refresh(nullptr)}; }, kError},
      {"nqmp4corefile_refresh_with_state", 0,
       [](const Env&) { return uint64_t{nqmp4corefile_refresh_with_state(nullptr, &u32)}; }, kError},
      {"nqmp4corefile_refresh_with_state", 1, [](const Env&) {
         Mp4CoreFile* f = nullptr;
         Mp4OpenOptions o{sizeof(Mp4OpenOptions), MP4_OPEN_PLAYER};
         // This row needs a file of its own, opened in player mode, and not the one in Env. If the
         // open fails, the row answers 0 and not the status of the open, so that an MP4_ERROR from
         // opening is not mistaken for the refusal of the NULL.
         if (nqmp4corefile_open_with_options(nqtest::MediaPath(nqtest::MediaDir::kTestData, "frag_empty_moov.mp4").c_str(), &o, &f) != MP4_OK) return uint64_t{0};
         Mp4Status s = nqmp4corefile_refresh_with_state(f, nullptr);
         // The lambda owns this file, so it keeps the status in a local, closes and only then
         // returns.
         nqmp4corefile_close(f);
         return uint64_t{s};
       }, kError},
      {"nqmp4corefile_get_fragment_info", 0,
       [](const Env&) { return uint64_t{nqmp4corefile_get_fragment_info(nullptr, 0, &u32, &u32)}; }, kError},
      {"nqmp4corefile_get_fragment_info", 2, [](const Env&) {
         Mp4CoreFile* f = nullptr;
         Mp4OpenOptions o{sizeof(Mp4OpenOptions), MP4_OPEN_PLAYER};
         if (nqmp4corefile_open_with_options(nqtest::MediaPath(nqtest::MediaDir::kTestData, "frag_empty_moov.mp4").c_str(), &o, &f) != MP4_OK) return uint64_t{0};
         // The two outputs are refused separately: this row leaves out the first and passes the
         // second, and the next row does the reverse. One row with both NULL would not show which
         // of them was checked.
         Mp4Status status = nqmp4corefile_get_fragment_info(f, 0, nullptr, &u32);
         nqmp4corefile_close(f);
         return uint64_t{status};
       }, kError},
      {"nqmp4corefile_get_fragment_info", 3, [](const Env&) {
         Mp4CoreFile* f = nullptr;
         Mp4OpenOptions o{sizeof(Mp4OpenOptions), MP4_OPEN_PLAYER};
         if (nqmp4corefile_open_with_options(nqtest::MediaPath(nqtest::MediaDir::kTestData, "frag_empty_moov.mp4").c_str(), &o, &f) != MP4_OK) return uint64_t{0};
         Mp4Status status = nqmp4corefile_get_fragment_info(f, 0, &u32, nullptr);
         nqmp4corefile_close(f);
         return uint64_t{status};
       }, kError},
      {"nqmp4corefile_get_index_entry_count", 0,
       [](const Env&) { return uint64_t{nqmp4corefile_get_index_entry_count(nullptr, 1)}; }, 0},
      {"nqmp4corefile_get_index_entry", 0, [](const Env&) {
         // A zeroed record that is valid to write to, so only the handle is missing.
         Mp4IndexEntry entry{};
         return uint64_t{nqmp4corefile_get_index_entry(nullptr, 1, 0, &entry)};
       }, kError},
      {"nqmp4corefile_get_index_entry", 3, [](const Env&) {
         Mp4CoreFile* f = nullptr;
         Mp4OpenOptions o{sizeof(Mp4OpenOptions), MP4_OPEN_PLAYER};
         // Opens a different file from the fragment rows, again with 0 as the answer when it
         // cannot be opened, so that the status returned below comes from get_index_entry itself.
         if (nqmp4corefile_open_with_options(nqtest::MediaPath(nqtest::MediaDir::kTestData, "frag_dash_sidx.mp4").c_str(), &o, &f) != MP4_OK) return uint64_t{0};
         Mp4Status status = nqmp4corefile_get_index_entry(f, 1, 0, nullptr);
         nqmp4corefile_close(f);
         return uint64_t{status};
       }, kError},
      {"nqmp4corefile_get_open_note", 0, [](const Env&) { return Some(nqmp4corefile_get_open_note(nullptr, 0)); }, 0},
      // The file has an initial object descriptor: the bytes are answered
      // even when the caller does not want their count.
      {"nqmp4corefile_get_iod", 1, [](const Env& e) { return Some(nqmp4corefile_get_iod(e.file, nullptr)); }, 1},
      {"nqmp4corefile_get_trackid_by_index_and_type", 3,
       [](const Env& e) { return uint64_t{nqmp4corefile_get_trackid_by_index_and_type(e.file, 1, MEDIA_TYPE_VIDEO, nullptr)}; },
       kError},
      {"nqmp4corefile_get_closest_chapter", 2,
       [](const Env& e) { return uint64_t{nqmp4corefile_get_closest_chapter(e.file, 0, nullptr, title, 15, 0)}; }, kError},
      // No title buffer is allowed: only the time is asked.
      {"nqmp4corefile_get_closest_chapter", 3,
       [](const Env& e) { return uint64_t{nqmp4corefile_get_closest_chapter(e.file, 0, &u64, nullptr, 15, 0)}; }, kOk},
      {"nqmp4corefile_get_chapter_by_index", 2,
       [](const Env& e) { return uint64_t{nqmp4corefile_get_chapter_by_index(e.file, 0, nullptr, title, 15)}; }, kError},
      {"nqmp4corefile_get_chapter_by_index", 3,
       [](const Env& e) { return uint64_t{nqmp4corefile_get_chapter_by_index(e.file, 0, &u64, nullptr, 15)}; }, kOk},
      {"nqmp4corefile_get_tag", 2, [](const Env& e) { return uint64_t{nqmp4corefile_get_tag(e.file, 0, nullptr)}; }, kError},
      {"nqmp4corefile_get_chapter", 2,
       [](const Env& e) { return uint64_t{nqmp4corefile_get_chapter(e.file, 0, nullptr, &u64, title, 15)}; }, kError},
      {"nqmp4corefile_get_chapter", 3,
       [](const Env& e) { return uint64_t{nqmp4corefile_get_chapter(e.file, 0, &u64, nullptr, title, 15)}; }, kError},
      // The file has chapters; the title is optional.
      {"nqmp4corefile_get_chapter", 4,
       [](const Env& e) { return uint64_t{nqmp4corefile_get_chapter(e.file, 0, &u64, &u64, nullptr, 15)}; }, kOk},
      {"nqmp4coretrack_get_next_sample", 1,
       [=](const Env& e) { return uint64_t{nqmp4coretrack_get_next_sample(e.video, nullptr, cap)}; }, kError},
      {"nqmp4coretrack_get_next_random_access_point", 1,
       [=](const Env& e) { return uint64_t{nqmp4coretrack_get_next_random_access_point(e.video, nullptr, cap)}; }, kError},
      {"nqmp4coretrack_get_prev_random_access_point", 1,
       [=](const Env& e) { return uint64_t{nqmp4coretrack_get_prev_random_access_point(e.video, nullptr, cap)}; }, kError},
      // The time reached is optional.
      {"nqmp4coretrack_seekto_CTS", 2, [](const Env& e) { return uint64_t{nqmp4coretrack_seekto_CTS(e.video, 0, nullptr)}; }, kOk},
      {"nqmp4coretrack_get_next_sample_position_in_file", 1,
       [](const Env& e) { return uint64_t{nqmp4coretrack_get_next_sample_position_in_file(e.video, nullptr)}; }, kError},
      // The track has a decoder configuration; its count is optional.
      {"nqmp4coretrack_get_ESD", 1, [](const Env& e) { return Some(nqmp4coretrack_get_ESD(e.video, nullptr)); }, 1},
      {"nqmp4coretrack_get_h264_LengthSize", 1,
       [](const Env& e) { return uint64_t{nqmp4coretrack_get_h264_LengthSize(e.video, nullptr)}; }, kError},
      {"nqmp4coretrack_get_h264_level", 1,
       [](const Env& e) { return uint64_t{nqmp4coretrack_get_h264_level(e.video, nullptr)}; }, kError},
      {"nqmp4coretrack_get_h264_profile", 1,
       [](const Env& e) { return uint64_t{nqmp4coretrack_get_h264_profile(e.video, nullptr)}; }, kError},
      {"nqmp4coretrack_get_track_sample_rate", 1,
       [](const Env& e) { return uint64_t{nqmp4coretrack_get_track_sample_rate(e.audio, nullptr)}; }, kError},
      {"nqmp4coretrack_get_track_channel_count", 1,
       [](const Env& e) { return uint64_t{nqmp4coretrack_get_track_channel_count(e.audio, nullptr)}; }, kError},
      {"nqmp4coretrack_get_track_bit_per_sample", 1,
       [](const Env& e) { return uint64_t{nqmp4coretrack_get_track_bit_per_sample(e.audio, nullptr)}; }, kError},
      {"nqmp4coretrack_get_track_width", 1,
       [](const Env& e) { return uint64_t{nqmp4coretrack_get_track_width(e.video, nullptr)}; }, kError},
      {"nqmp4coretrack_get_track_height", 1,
       [](const Env& e) { return uint64_t{nqmp4coretrack_get_track_height(e.video, nullptr)}; }, kError},
      {"nqmp4coretrack_get_track_size", 1,
       [](const Env& e) { return uint64_t{nqmp4coretrack_get_track_size(e.video, nullptr, &u32)}; }, kError},
      {"nqmp4coretrack_get_track_size", 2,
       [](const Env& e) { return uint64_t{nqmp4coretrack_get_track_size(e.video, &u32, nullptr)}; }, kError},

      // ---- The network settings and counters.
      {"nqmp4_get_http_options", 0, [](const Env&) { return uint64_t{nqmp4_get_http_options(nullptr)}; }, kError},
      // NULL restores the defaults.
      {"nqmp4_set_http_options", 0, [](const Env&) { return uint64_t{nqmp4_set_http_options(nullptr)}; }, kOk},
      {"nqmp4corefile_get_http_stats", 0, [](const Env&) {
         Mp4HttpStats stats{};
         // Records with a size member get it filled in before the call, as an ordinary caller
         // would do. The NULL handle is then the one irregular thing in the row.
         stats.size = sizeof stats;
         return uint64_t{nqmp4corefile_get_http_stats(nullptr, &stats)};
       }, kError},
      {"nqmp4corefile_get_http_stats", 1,
       [](const Env& e) { return uint64_t{nqmp4corefile_get_http_stats(e.file, nullptr)}; }, kError},
      // No arguments; the answer is a string, never NULL.
      {"nqmp4_last_network_error", 0, [](const Env&) { return Some(nqmp4_last_network_error()); }, 1},
      // A NULL name leaves the status to speak; a NULL buffer has nowhere to put the words.
      {"nqmp4_describe_error", 0, [](const Env&) {
         // Passed together with its true size, since this row expects success and the function may
         // write its text here.
         static char words[64];
         return uint64_t{nqmp4_describe_error(nullptr, MP4_NO_MOVIE, words, sizeof words)};
       }, kOk},
      {"nqmp4_describe_error", 2,
       [](const Env&) { return uint64_t{nqmp4_describe_error("/no/such/file", MP4_ERROR, nullptr, 64)}; }, kError},

      // ---- The movie's facts.
      {"nqmp4corefile_get_movie_info", 0, [](const Env&) {
         static Mp4MovieInfo info;
         // Set on every call and not in an initializer, as the record is static and an earlier run
         // may have written to it.
         info.size = sizeof info;
         return uint64_t{nqmp4corefile_get_movie_info(nullptr, &info)};
       }, kError},
      {"nqmp4corefile_get_movie_info", 1,
       [](const Env& e) { return uint64_t{nqmp4corefile_get_movie_info(e.file, nullptr)}; }, kError},

      // ---- Codec information, sample facts and edit lists.
      {"nqmp4corefile_get_movie_timescale", 0,
       [](const Env&) { return uint64_t{nqmp4corefile_get_movie_timescale(nullptr)}; }, 0},
      {"nqmp4coretrack_get_codec_info", 0, [](const Env&) {
         static Mp4CodecInfo info;
         info.size = sizeof info;
         return uint64_t{nqmp4coretrack_get_codec_info(nullptr, &info)};
       }, kError},
      {"nqmp4coretrack_get_codec_info", 1,
       [](const Env& e) { return uint64_t{nqmp4coretrack_get_codec_info(e.video, nullptr)}; }, kError},
      {"nqmp4coretrack_get_sample_info", 0, [](const Env&) {
         // Unlike the codec, protection and display records, this one is passed without setting a
         // size; the same goes for Mp4Edit and Mp4Tag.
         static Mp4SampleInfo info;
         return uint64_t{nqmp4coretrack_get_sample_info(nullptr, 0, &info)};
       }, kError},
      {"nqmp4coretrack_get_sample_info", 2,
       [](const Env& e) { return uint64_t{nqmp4coretrack_get_sample_info(e.video, 0, nullptr)}; }, kError},
      // ---- Common Encryption.
      {"nqmp4coretrack_get_protection", 0, [](const Env&) {
         static Mp4Protection p;
         p.size = sizeof p;
         return uint64_t{nqmp4coretrack_get_protection(nullptr, &p)};
       }, kError},
      {"nqmp4coretrack_get_protection", 1,
       [](const Env& e) { return uint64_t{nqmp4coretrack_get_protection(e.video, nullptr)}; }, kError},
      {"nqmp4corefile_get_pssh_count", 0, [](const Env&) { return uint64_t{nqmp4corefile_get_pssh_count(nullptr)}; }, 0},
      {"nqmp4corefile_get_pssh", 0, [](const Env&) {
         static Mp4Pssh p;
         p.size = sizeof p;
         return uint64_t{nqmp4corefile_get_pssh(nullptr, 0, &p)};
       }, kError},
      {"nqmp4corefile_get_pssh", 2,
       [](const Env& e) { return uint64_t{nqmp4corefile_get_pssh(e.file, 0, nullptr)}; }, kError},
      {"nqmp4coretrack_get_sample_crypto", 0, [](const Env&) {
         static Mp4SampleCrypto c;
         c.size = sizeof c;
         return uint64_t{nqmp4coretrack_get_sample_crypto(nullptr, 0, &c)};
       }, kError},
      {"nqmp4coretrack_get_sample_crypto", 2,
       [](const Env& e) { return uint64_t{nqmp4coretrack_get_sample_crypto(e.video, 0, nullptr)}; }, kError},
      {"nqmp4coretrack_get_edit_count", 0, [](const Env&) { return uint64_t{nqmp4coretrack_get_edit_count(nullptr)}; }, 0},
      {"nqmp4coretrack_get_edit", 0, [](const Env&) {
         static Mp4Edit edit;
         return uint64_t{nqmp4coretrack_get_edit(nullptr, 0, &edit)};
       }, kError},
      {"nqmp4coretrack_get_edit", 2, [](const Env& e) { return uint64_t{nqmp4coretrack_get_edit(e.video, 0, nullptr)}; }, kError},

      // ---- Seeking by presentation time, positions, 64-bit sizes.
      {"nqmp4coretrack_seek_to_time", 0,
       [](const Env&) { return uint64_t{nqmp4coretrack_seek_to_time(nullptr, 0, MP4_SEEK_EXACT, &u32)}; }, kError},
      {"nqmp4coretrack_seek_to_time", 3,
       [](const Env& e) { return uint64_t{nqmp4coretrack_seek_to_time(e.video, 0, MP4_SEEK_EXACT, nullptr)}; }, kError},
      {"nqmp4coretrack_get_track_size64", 0, [](const Env&) {
         static uint64_t total;
         return uint64_t{nqmp4coretrack_get_track_size64(nullptr, &total, &u32)};
       }, kError},
      {"nqmp4coretrack_get_track_size64", 1,
       [](const Env& e) { return uint64_t{nqmp4coretrack_get_track_size64(e.video, nullptr, &u32)}; }, kError},
      {"nqmp4coretrack_get_track_size64", 2, [](const Env& e) {
         // Both results of get_track_size64 are required, so a good total does not make up for the
         // missing second pointer. In get_iod and get_ESD, by contrast, the count may be left out.
         static uint64_t total;
         return uint64_t{nqmp4coretrack_get_track_size64(e.video, &total, nullptr)};
       }, kError},
      {"nqmp4coretrack_get_position", 0, [](const Env&) { return uint64_t{nqmp4coretrack_get_position(nullptr, &u32)}; }, kError},
      {"nqmp4coretrack_get_position", 1,
       [](const Env& e) { return uint64_t{nqmp4coretrack_get_position(e.video, nullptr)}; }, kError},
      // ---- Display facts, text cues and captions.
      {"nqmp4coretrack_get_display", 0, [](const Env&) {
         static Mp4Display display;
         display.size = sizeof display;
         return uint64_t{nqmp4coretrack_get_display(nullptr, &display)};
       }, kError},
      {"nqmp4coretrack_get_display", 1,
       [](const Env& e) { return uint64_t{nqmp4coretrack_get_display(e.video, nullptr)}; }, kError},
      {"nqmp4coretrack_get_cues", 0, [](const Env&) {
         static Mp4TextCue cue;
         cue.size = sizeof cue;
         // Valid although the handle is not, which leaves a single reason for the failure. The cue
         // and the capacity of 1 match for the same cause.
         uint32_t count = 0;
         return uint64_t{nqmp4coretrack_get_cues(nullptr, 0, &cue, 1, &count)};
       }, kError},
      // NULL cues are allowed with capacity 0 only.
      {"nqmp4coretrack_get_cues", 2, [](const Env& e) {
         // The capacity of 1 is what makes the NULL wrong: it promises room for a cue that the
         // pointer does not provide. With 0 the row would test the permitted form.
         uint32_t count = 0;
         return uint64_t{nqmp4coretrack_get_cues(e.video, 0, nullptr, 1, &count)};
       }, kError},
      {"nqmp4coretrack_get_cues", 4, [](const Env& e) {
         static Mp4TextCue cue;
         cue.size = sizeof cue;
         return uint64_t{nqmp4coretrack_get_cues(e.video, 0, &cue, 1, nullptr)};
       }, kError},
      {"nqmp4coretrack_get_captions", 0, [](const Env&) {
         // Three bytes are the room for one caption entry, in step with the capacity of 1 passed
         // below.
         static uint8_t cc[3];
         uint32_t count = 0;
         return uint64_t{nqmp4coretrack_get_captions(nullptr, 0, cc, 1, &count)};
       }, kError},
      // NULL cc_data is allowed with capacity 0 only.
      {"nqmp4coretrack_get_captions", 2, [](const Env& e) {
         uint32_t count = 0;
         return uint64_t{nqmp4coretrack_get_captions(e.video, 0, nullptr, 1, &count)};
       }, kError},
      {"nqmp4coretrack_get_captions", 4, [](const Env& e) {
         static uint8_t cc[3];
         return uint64_t{nqmp4coretrack_get_captions(e.video, 0, cc, 1, nullptr)};
       }, kError},

      // ---- The stream interface: a stream without data where one is needed.
      {"nqmp4_stream_open", 0, [](const Env&) {
         // A stream of its own and not the shared one, because this row closes it again. Options
         // of NULL are accepted, which Stream() relies on too.
         Mp4Stream* s = nullptr;
         Mp4Status status = nqmp4_stream_open(nullptr, &s);
         nqmp4_stream_close(s);
         return uint64_t{status};
       }, kOk},
      {"nqmp4_stream_open", 1, [](const Env&) { return uint64_t{nqmp4_stream_open(nullptr, nullptr)}; }, kError},
      {"nqmp4_stream_close", 0, [](const Env&) { nqmp4_stream_close(nullptr); return uint64_t{0}; }, 0},
      {"nqmp4_stream_set_limit", 0, [](const Env&) { return uint64_t{nqmp4_stream_set_limit(nullptr, 100)}; }, kError},
      {"nqmp4_stream_append", 0, [](const Env&) { return uint64_t{nqmp4_stream_append(nullptr, buffer, 1)}; }, kError},
      {"nqmp4_stream_append", 1, [](const Env&) { return uint64_t{nqmp4_stream_append(Stream(), nullptr, 1)}; }, kError},
      {"nqmp4_stream_end", 0, [](const Env&) { return uint64_t{nqmp4_stream_end(nullptr)}; }, kError},
      {"nqmp4_stream_reset", 0, [](const Env&) { return uint64_t{nqmp4_stream_reset(nullptr)}; }, kError},
      {"nqmp4_stream_evict_before", 0, [](const Env&) { return uint64_t{nqmp4_stream_evict_before(nullptr, 1, 0)}; }, kError},
      {"nqmp4_stream_get_track_count", 0, [](const Env&) { return uint64_t{nqmp4_stream_get_track_count(nullptr)}; }, 0},
      {"nqmp4_stream_get_track", 0, [](const Env&) {
         // A separate variable because the media type has its own type; the other two outputs can
         // share u32, as their values are not looked at.
         static MediaTypeCode type;
         return uint64_t{nqmp4_stream_get_track(nullptr, 0, &u32, &type, &u32)};
       }, kError},
      {"nqmp4_stream_get_track", 2, [](const Env&) { return uint64_t{nqmp4_stream_get_track(Stream(), 0, nullptr, nullptr, nullptr)}; }, kError},
      {"nqmp4_stream_get_track", 3, [](const Env&) { return uint64_t{nqmp4_stream_get_track(Stream(), 0, &u32, nullptr, &u32)}; }, kError},
      {"nqmp4_stream_get_track", 4, [](const Env&) { return uint64_t{nqmp4_stream_get_track(Stream(), 0, &u32, nullptr, nullptr)}; }, kError},
      {"nqmp4_stream_get_codec_info", 0, [](const Env&) {
         static Mp4CodecInfo info;
         info.size = sizeof info;
         return uint64_t{nqmp4_stream_get_codec_info(nullptr, 1, &info)};
       }, kError},
      {"nqmp4_stream_get_codec_info", 2, [](const Env&) { return uint64_t{nqmp4_stream_get_codec_info(Stream(), 1, nullptr)}; }, kError},
      {"nqmp4_stream_next_sample", 0, [](const Env&) {
         static Mp4StreamSample sample;
         sample.size = sizeof sample;
         return uint64_t{nqmp4_stream_next_sample(nullptr, &sample, buffer, cap)};
       }, kError},
      {"nqmp4_stream_next_sample", 1, [](const Env&) { return uint64_t{nqmp4_stream_next_sample(Stream(), nullptr, buffer, cap)}; }, kError},
      // NULL asks for the record alone; an empty stream has none yet.
      {"nqmp4_stream_next_sample", 2, [](const Env&) {
         static Mp4StreamSample sample;
         sample.size = sizeof sample;
         // No buffer goes with a capacity of 0. The answer is a status of its own and not
         // MP4_ERROR, which tells "nothing there yet" apart from a refused argument.
         return uint64_t{nqmp4_stream_next_sample(Stream(), &sample, nullptr, 0)};
       }, uint64_t{MP4_NEED_MORE_DATA}},
      // Encryption facts of a stream: none delivered and no track yet.
      {"nqmp4_stream_get_sample_crypto", 0, [](const Env&) {
         static Mp4SampleCrypto crypto;
         crypto.size = sizeof crypto;
         return uint64_t{nqmp4_stream_get_sample_crypto(nullptr, &crypto)};
       }, kError},
      {"nqmp4_stream_get_sample_crypto", 1, [](const Env&) { return uint64_t{nqmp4_stream_get_sample_crypto(Stream(), nullptr)}; }, kError},
      {"nqmp4_stream_get_pssh_count", 0, [](const Env&) { return uint64_t{nqmp4_stream_get_pssh_count(nullptr)}; }, 0},
      {"nqmp4_stream_get_pssh", 0, [](const Env&) {
         static Mp4Pssh pssh;
         pssh.size = sizeof pssh;
         return uint64_t{nqmp4_stream_get_pssh(nullptr, 0, &pssh)};
       }, kError},
      {"nqmp4_stream_get_pssh", 2, [](const Env&) { return uint64_t{nqmp4_stream_get_pssh(Stream(), 0, nullptr)}; }, kError},
      {"nqmp4_stream_get_protection", 0, [](const Env&) {
         static Mp4Protection protection;
         protection.size = sizeof protection;
         return uint64_t{nqmp4_stream_get_protection(nullptr, 1, &protection)};
       }, kError},
      {"nqmp4_stream_get_protection", 2, [](const Env&) { return uint64_t{nqmp4_stream_get_protection(Stream(), 1, nullptr)}; }, kError},
  };
}

// The exported functions of the public header with the positions of their
// pointer arguments.
std::map<std::string, std::vector<int>> DeclaredFunctions() {
  // NQ_SOURCE_DIR is a string literal that joins with the path at compile time. If the header
  // cannot be read the text stays empty and no function is found, which the coverage test catches
  // by its minimum count.
  std::ifstream in(NQ_SOURCE_DIR "/api/nqmp4core.h");
  std::stringstream text;
  text << in.rdbuf();
  // Held as one string and not read line by line, because comments and declarations may run over
  // several lines.
  std::string header = text.str();
  // Comments may mention functions and pointers: drop them first.
  header = std::regex_replace(header, std::regex(R"(/\*[\s\S]*?\*/)"), " ");
  std::map<std::string, std::vector<int>> functions;
  // Matches the export macro, then anything without ";" or "(", then a name starting with "nq"
  // (group 1), its parameter list (group 2) and the closing ";". The list ends at the first ")",
  // so a declaration whose parameter has parentheses of its own, such as a function pointer
  // written out in place, would not match.
  std::regex declaration(R"(NQMP4_API[^;(]*\b(nq\w+)\s*\(([^)]*)\)\s*;)");
  // The iterator refers to the characters of the header string, which must not be changed while
  // the loop runs.
  for (auto it = std::sregex_iterator(header.begin(), header.end(), declaration); it != std::sregex_iterator(); ++it) {
    // The lookup creates the entry even if no pointer follows, so a function without pointer
    // arguments is still in the map and still has to have a row.
    std::vector<int>& pointers = functions[(*it)[1].str()];
    std::stringstream params((*it)[2].str());
    std::string param;
    // Splits at the commas and counts from 0, the same numbering as NullCase::argument. A list
    // like "T* a, uint32_t b, U* c" yields the positions 0 and 2.
    for (int i = 0; std::getline(params, param, ','); ++i) {
      // A pointer is told by its asterisk in the text. The addresses that open_external takes as
      // integers are not seen as pointers, so a row for passing 0 there is not demanded by the
      // coverage test and has to be kept by hand.
      if (param.find('*') != std::string::npos) pointers.push_back(i);
    }
  }
  return functions;
}

// Compares the table with the header in both directions without running a single row: each row
// must name a declared function, and each declared function must have a row for itself and for
// each of its pointer arguments.
TEST(NullArguments, EveryExportedFunctionAndPointerArgumentHasACase) {
  std::map<std::string, std::vector<int>> declared = DeclaredFunctions();
  // An ASSERT because of what follows: with an empty map the loop over the declarations would have
  // nothing to check and would pass.
  ASSERT_GE(declared.size(), 40u) << "the header's declarations were not found";
  std::set<std::pair<std::string, int>> covered;
  for (const NullCase& c : Cases()) {
    EXPECT_TRUE(declared.count(c.function)) << c.function << " is not declared in api/nqmp4core.h";
    // A set, so a second row for the same function and argument is harmless.
    covered.insert({c.function, c.argument});
  }
  for (const auto& [function, pointers] : declared) {
    bool any = false;
    // Any position counts here. This is the only demand made on a function without pointer
    // arguments, whose list in the loop below is empty.
    for (const auto& entry : covered) any = any || entry.first == function;
    EXPECT_TRUE(any) << function << " has no case";
    // One row for each pointer position. nqmp4_stream_get_track, for instance, takes its handle at
    // 0 and its results at 2, 3 and 4 and so needs four rows.
    for (int argument : pointers) {
      EXPECT_TRUE(covered.count({function, argument})) << function << ": no case for NULL as argument " << argument;
    }
  }
}

// Runs every row against one movie and its two open tracks, then reads from the same handles again
// to see that the refused calls left them usable.
TEST(NullArguments, EachFunctionAnswersAsDocumented) {
  nqtest::OpenedFile opened = nqtest::OpenBytes(RichMovie());
  ASSERT_EQ(opened.status, MP4_OK);
  // Declared after the file, so the tracks are closed before the file they belong to when the test
  // ends, also when an ASSERT leaves early.
  nqtest::TrackPtr video(nqmp4coretrack_open(opened.file.get(), 1));
  nqtest::TrackPtr audio(nqmp4coretrack_open(opened.file.get(), 2));
  // Without this check a track that failed to open would turn the rows meant for the other
  // pointers into further NULL-handle rows, and those expecting kError could pass without testing
  // their own argument.
  ASSERT_NE(video, nullptr);
  ASSERT_NE(audio, nullptr);
  // Holds plain copies of the handles; the owners above outlive the loop.
  Env env{opened.file.get(), video.get(), audio.get()};
  for (const NullCase& c : Cases()) {
    // An EXPECT, so one run reports every row with a wrong answer and not just the first.
    EXPECT_EQ(c.call(env), c.expected) << Label(c);
  }
  // Nothing above disturbed the handles: they still read and answer.
  EXPECT_EQ(nqmp4coretrack_seekto_sample(video.get(), 0), MP4_OK);
  uint8_t buffer[64];
  Mp4CoreSample piece{};
  // The caller supplies the memory for the sample data, and its size goes into the call below. 64
  // bytes hold any sample of this movie.
  piece.buffer = buffer;
  ASSERT_EQ(nqmp4coretrack_get_next_sample(video.get(), &piece, sizeof buffer), MP4_OK);
  // The seek back to sample 0 makes this the first video sample, whose size in RichMovie is 40,
  // whatever position the rows had left.
  EXPECT_EQ(piece.size, 40u);
  EXPECT_EQ(nqmp4corefile_get_video_trackid(env.file), 1u);
}

// The H.264 answers belong to AVC tracks: an audio track has none.
TEST(NullArguments, H264GettersFailOnATrackThatIsNotAvc) {
  nqtest::OpenedFile opened = nqtest::OpenBytes(RichMovie());
  ASSERT_EQ(opened.status, MP4_OK);
  nqtest::TrackPtr video(nqmp4coretrack_open(opened.file.get(), 1));
  nqtest::TrackPtr audio(nqmp4coretrack_open(opened.file.get(), 2));
  ASSERT_NE(audio, nullptr);
  using Getter = Mp4Status (*)(Mp4CoreTrack*, uint32_t*);
  // Each getter with the answer for the video track, all from its "avcC" record: the length size
  // (0xFF & 3) + 1 = 4, the level 30 and the profile 66. The shared signature lets one loop check
  // all three.
  const std::vector<std::pair<Getter, uint32_t>> getters = {
      {nqmp4coretrack_get_h264_LengthSize, 4}, {nqmp4coretrack_get_h264_level, 30}, {nqmp4coretrack_get_h264_profile, 66}};
  for (size_t i = 0; i < getters.size(); ++i) {
    // A value that no getter should give, set again for each one, so that the 0 expected after the
    // failure must have been written by the call.
    uint32_t value = 0xDEADBEEF;
    EXPECT_EQ(getters[i].first(audio.get(), &value), MP4_ERROR) << "getter " << i;
    // A failing getter does more than report the error: it also clears its result, so a caller
    // that ignores the status finds 0 and no leftover value.
    EXPECT_EQ(value, 0u) << "getter " << i;
    // Uses the same variable, which is 0 at this point, so the expected nonzero answer shows that
    // the successful call wrote it.
    ASSERT_EQ(getters[i].first(video.get(), &value), MP4_OK) << "getter " << i;
    EXPECT_EQ(value, getters[i].second) << "getter " << i;
  }
}

}  // namespace
