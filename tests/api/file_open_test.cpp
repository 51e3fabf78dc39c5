// Opening files: the top-level scan, the file type box, the "http://" path,
// and that every failing open leaves nothing behind.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

#include "api/handles.h"
#include "movie/file_type_box.h"
#include "movie/movie_box.h"
#include "platform/nq_memory.h"
#include "support/box_writer.h"
#include "support/memory_source.h"
#include "support/movie_builder.h"

namespace {

using nqtest::BoxSize;
using nqtest::BoxWriter;

// Appends to the caller's writer and returns it, so that more boxes can be chained on. With the
// default brands the box is 8 + 4 + 4 + 2 * 4 = 24 bytes.
BoxWriter& Ftyp(BoxWriter& w, std::vector<const char*> brands = {"isom", "mp41"}) {
  return w.Box("ftyp", [&](BoxWriter& b) {
    b.Tag("isom").U32(0);
    for (const char* brand : brands) b.Tag(brand);
  });
}

struct ScanCase {
  const char* name;
  std::vector<uint8_t> bytes;
  Mp4Status status;
};

std::vector<ScanCase> ScanCases() {
  // Ftyp() takes a reference, so the writers are named locals, one for each case that writes
  // boxes.
  BoxWriter a, b, c, d, e, f, g, h, i, j;
  // How the data ends decides the status. Ending on a box boundary is a normal end, so only a
  // missing "moov" matters; 5 bytes left over are too few for an 8-byte box header and fail the
  // open even though the movie was found. An "mdat" that claims 5000 bytes takes the scan past the
  // end, which leaves no movie.
  return {
      {"ftyp mdat moov", Ftyp(a).Box("mdat", [](BoxWriter& m) { m.Zeros(100); }).Empty("moov").Take(), MP4_OK},
      {"ftyp moov mdat", Ftyp(b).Empty("moov").Box("mdat", [](BoxWriter& m) { m.Zeros(100); }).Take(), MP4_OK},
      {"no ftyp", c.Empty("moov").Take(), MP4_OK},
      {"no moov", Ftyp(d).Box("mdat", [](BoxWriter& m) { m.Zeros(10); }).Take(), MP4_NO_MOVIE},
      {"empty file", {}, MP4_NO_MOVIE},
      {"final mdat of size 0", Ftyp(e).Empty("moov").Box("mdat", [](BoxWriter& m) { m.Zeros(64); }, BoxSize::ToEnd()).Take(),
       MP4_OK},
      {"fewer than 8 bytes after the last box", Ftyp(f).Empty("moov").Zeros(5).Take(), MP4_END_OF_FILE},
      {"other top-level boxes are skipped",
       Ftyp(g).Empty("free").Box("uuid", [](BoxWriter& u) { u.Zeros(16); }).Empty("moof").Empty("udta").Empty("moov").Take(),
       MP4_OK},
      {"a failure after the movie fails the open", h.Empty("moov").Box("ftyp", [](BoxWriter& t) { t.U16(0); }).Take(),
       MP4_END_OF_FILE},
      {"truncated mdat before moov", Ftyp(i).Box("mdat", [](BoxWriter& m) { m.Zeros(8); }, BoxSize::Declared(5000)).Take(),
       MP4_NO_MOVIE},
      {"moov then an mdat that wraps past 2^64",
       j.Empty("moov").Box("mdat", [](BoxWriter& m) { m.Zeros(8); }, BoxSize::LargeDeclared(UINT64_MAX - 8)).Take(), MP4_OK},
  };
}

TEST(TopLevelScan, OrdersAndEndings) {
  for (ScanCase& c : ScanCases()) {
    SCOPED_TRACE(c.name);
    nqtest::MemorySource src(c.bytes);
    // A marker that is neither null nor a real handle, so that a failing open that stores even a
    // null pointer is noticed. It is compared, never dereferenced.
    Mp4CoreFile* file = reinterpret_cast<Mp4CoreFile*>(0x1);
    Mp4Status status = src.Open(&file);
    EXPECT_EQ(status, c.status);
    if (status == MP4_OK) {
      ASSERT_NE(file, nullptr);
      nqmp4corefile_print(file);
      nqmp4corefile_close(file);
    } else {
      EXPECT_EQ(file, reinterpret_cast<Mp4CoreFile*>(0x1)) << "nothing is stored on failure";
    }
    // Checked on both paths: after the close when the open worked, straight after the open when it
    // failed.
    EXPECT_TRUE(src.closed) << "the source is given back";
  }
}

// The close callback runs once for every source the library took, and never
// for one it refused: a caller must know whether the context is still its own.
struct CountedSource {
  nqtest::MemorySource memory;
  int closes = 0;
  static int64_t Read(void* c, void* buffer, uint32_t size) {
    return nqtest::MemorySource::kOps.read(&static_cast<CountedSource*>(c)->memory, buffer, size);
  }
  static int Seek(void* c, uint64_t position) {
    return nqtest::MemorySource::kOps.seek(&static_cast<CountedSource*>(c)->memory, position);
  }
  static int64_t Size(void* c) { return nqtest::MemorySource::kOps.size(&static_cast<CountedSource*>(c)->memory); }
  static void Close(void* c) { ++static_cast<CountedSource*>(c)->closes; }
};

TEST(ExternalSource, TheCloseCallbackRunsOnceForEverySourceTakenAndNeverForOneRefused) {
  const Mp4ExternalSource ops{CountedSource::Read, CountedSource::Seek, CountedSource::Size, CountedSource::Close};
  const Mp4ExternalSource no_seek{CountedSource::Read, nullptr, CountedSource::Size, CountedSource::Close};
  const std::vector<uint8_t> movie = BoxWriter().Empty("moov").Take();
  const std::vector<uint8_t> not_mp4 = BoxWriter().Box("mdat", [](BoxWriter& m) { m.Zeros(16); }).Take();
  const Mp4OpenOptions refused{sizeof(Mp4OpenOptions), 0x80000000u};
  const Mp4OpenOptions player{sizeof(Mp4OpenOptions), MP4_OPEN_PLAYER};
  struct Case {
    const char* name;
    const std::vector<uint8_t>* bytes;
    const Mp4ExternalSource* ops;
    const Mp4OpenOptions* options;
    bool pass_file;
    Mp4Status status;
    int closes_before_close;
  };
  const Case cases[] = {
      {"opened, then closed", &movie, &ops, nullptr, true, MP4_OK, 0},
      {"opened with options", &movie, &ops, &player, true, MP4_OK, 0},
      {"not an MP4 file", &not_mp4, &ops, nullptr, true, MP4_NO_MOVIE, 1},
      {"not an MP4 file, with options", &not_mp4, &ops, &player, true, MP4_NO_MOVIE, 1},
      {"options refused", &movie, &ops, &refused, true, MP4_ERROR, 0},
      {"no seek callback", &movie, &no_seek, nullptr, true, MP4_ERROR, 0},
      {"NULL file", &movie, &ops, nullptr, false, MP4_ERROR, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CountedSource source{nqtest::MemorySource(*c.bytes)};
    Mp4CoreFile* file = nullptr;
    const uintptr_t a = reinterpret_cast<uintptr_t>(c.ops), b = reinterpret_cast<uintptr_t>(&source);
    Mp4Status status = c.options != nullptr
                           ? nqmp4corefile_open_external_with_options(a, b, c.options, c.pass_file ? &file : nullptr)
                           : nqmp4corefile_open_external(a, b, c.pass_file ? &file : nullptr);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(source.closes, c.closes_before_close) << "as the open returns";
    if (status == MP4_OK) {
      nqmp4corefile_close(file);
      EXPECT_EQ(source.closes, 1) << "after the close";
    }
  }
}

TEST(TopLevelScan, ALaterMovieBoxTakesThePlaceOfTheFirst) {
  nq::AllocationStats before = nq::GetAllocationStats();
  {
    // An empty "moov" is 8 bytes, so the second starts at 8 and its position tells which of the
    // two was kept. The inner scope closes the file before the blocks are counted, so a first
    // movie left unreleased would show up below.
    auto opened = nqtest::OpenBytes(BoxWriter().Empty("moov").Empty("moov").Take());
    ASSERT_EQ(opened.status, MP4_OK);
    EXPECT_EQ(opened.file->movie->GetStartPosition(), 8u);
  }
  EXPECT_EQ(nq::GetAllocationStats().live_blocks, before.live_blocks);
}

// The file type box read on its own from the bytes of one box.
struct FtypRead {
  // Checks here use EXPECT because the ASSERT macros return from the function, which a constructor
  // does not allow. The status of the box's own Read() is only stored, as some tests expect it to
  // fail.
  explicit FtypRead(std::vector<uint8_t> bytes) : src(std::move(bytes)), stream(new NQfileStream()) {
    EXPECT_EQ(stream->OpenExternal(reinterpret_cast<uintptr_t>(&nqtest::MemorySource::kOps),
                                   reinterpret_cast<uintptr_t>(&src), 1),
              MP4_OK);
    uint32_t type;
    // ReadType() takes the box header off the stream into `scratch`; Init() passes it on to the
    // new box, and Read() then continues with the contents. The three calls depend on this order.
    EXPECT_EQ(scratch.ReadType(stream, &type), MP4_OK);
    box = new FileTypeBox();
    box->Init(&scratch);
    status = box->Read();
  }
  // The box is released before the stream it read from. `src` is a member, so it outlives this
  // body and is still there when the stream lets go of it.
  ~FtypRead() {
    box->Release();
    stream->Release();
  }
  nqtest::MemorySource src;
  NQfileStream* stream;
  Box scratch;
  FileTypeBox* box;
  Mp4Status status;
};

TEST(FileTypeBox, BrandsAndTheNeroTest) {
  struct Case {
    const char* name;
    const char* major;
    std::vector<const char*> brands;
    uint32_t nero;
  };
  const Case cases[] = {
      {"no compatible brands", "isom", {}, 0},
      {"a Nero major brand alone does not count", "ndsm", {"isom", "mp42"}, 0},
      {"second brand ndxh", "isom", {"isom", "ndxh"}, 1},
      {"every Nero brand", "isom", {"ndsp"}, 1},
      {"capital letters do not match", "isom", {"NDSM"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FtypRead r(BoxWriter()
                   .Box("ftyp", [&](BoxWriter& b) {
                     b.Tag(c.major).U32(512);
                     for (const char* brand : c.brands) b.Tag(brand);
                   })
                   .Take());
    ASSERT_EQ(r.status, MP4_OK);
    EXPECT_EQ(r.box->GetMajorBrand(), BoxID(c.major));
    EXPECT_EQ(r.box->GetMinorVersion(), 512u);
    EXPECT_EQ(r.box->GetBrandCount(), c.brands.size());
    EXPECT_EQ(r.box->isNero(), c.nero);
  }
  // The tested brand comes second, after one that does not count, so a test of the first brand
  // alone would fail.
  for (const char* brand : {"ndsm", "ndsp", "ndss", "ndsc", "ndsh", "ndxm", "ndxp", "ndxs", "ndxc", "ndxh"}) {
    FtypRead r(BoxWriter().Box("ftyp", [&](BoxWriter& b) { b.Tag("isom").U32(0).Tag("mp41").Tag(brand); }).Take());
    EXPECT_EQ(r.box->isNero(), 1u) << brand;
  }
}

TEST(FileTypeBox, ALengthThatIsNotAMultipleOfFourLeavesTheRestUnread) {
  // The box is 8 + 4 + 4 + 4 + 4 + 2 = 26 bytes. After the 16 bytes before the brands, 10 remain:
  // two whole brands, ending at 24.
  FtypRead r(BoxWriter().Box("ftyp", [](BoxWriter& b) { b.Tag("isom").U32(0).Tag("isom").Tag("avc1").U16(0); }).Take());
  ASSERT_EQ(r.status, MP4_OK);
  EXPECT_EQ(r.box->GetBrandCount(), 2u);
  EXPECT_EQ(r.stream->Tell(), 24u) << "a 26-byte box leaves its last two bytes";
}

// Sizes that do not give a brand count by plain arithmetic: no wrapped
// count, no allocation beyond the data, no brand read past it, and the Nero
// test sees only brands that were read.
TEST(FileTypeBox, DegenerateSizesAreBoundedByTheData) {
  struct Case {
    const char* name;
    BoxSize size;
    uint32_t brands_written;
    Mp4Status status;
    uint32_t brands_read;
  };
  // Sizes 12 and 4 are below the 16 bytes that precede the brands, so an unsigned 12 - 16 would
  // wrap to a huge count. Size 4000016 claims a million brands with two present: both are kept and
  // the status reports the end of the data. The last two have low words of 424 and 0, so code that
  // cut the size to 32 bits would see a small box.
  const Case cases[] = {
      {"size 0 runs to the end of the file", BoxSize::ToEnd(), 3, MP4_OK, 3},
      {"size smaller than 16", BoxSize::Declared(12), 3, MP4_OK, 0},
      {"size smaller than the header", BoxSize::Declared(4), 3, MP4_OK, 0},
      {"claims a million brands", BoxSize::Declared(16 + 4000000), 2, MP4_END_OF_FILE, 2},
      {"64-bit size beyond the data", BoxSize::LargeDeclared((1ull << 40) + 424), 1, MP4_END_OF_FILE, 1},
      {"64-bit size whose low word is 0", BoxSize::LargeDeclared(1ull << 40), 1, MP4_OK, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = BoxWriter()
                                     .Box("ftyp",
                                          [&](BoxWriter& b) {
                                            b.Tag("isom").U32(0);
                                            // The first brand written is one that counts, so
                                            // isNero() must be 1 exactly when at least one brand
                                            // was read; with none read, the brand bytes in the
                                            // data must not influence it.
                                            for (uint32_t i = 0; i < c.brands_written; ++i) b.Tag(i == 0 ? "ndxh" : "isom");
                                          },
                                          c.size)
                                     .Take();
    // The peak is reset and the live bytes are noted just before the read, so their difference
    // belongs to this box. A million brands of 4 bytes would take about 4 MB, far over the 64 KiB
    // allowed.
    nq::ResetAllocationPeak();
    uint64_t live = nq::GetAllocationStats().live_bytes;
    FtypRead r(bytes);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.box->GetBrandCount(), c.brands_read);
    EXPECT_EQ(r.box->isNero(), c.brands_read > 0 ? 1u : 0u);
    EXPECT_LT(nq::GetAllocationStats().peak_bytes - live, 64u * 1024) << "no allocation from the claimed size";
  }
}

// Writes `bytes` as a local file at `path`, creating the folders on the way.
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  // The search starts at 1 to step over a leading slash, and every prefix that ends before a slash
  // is created in turn. The result of mkdir is ignored because most folders exist already, and a
  // double slash names the same folder twice.
  for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
    ::mkdir(path.substr(0, slash).c_str(), 0755);
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// A name that begins with "http://" in any case takes the network path, even
// where a local file of that name exists; one whose seventh character is not
// a slash is a local path. Port 9 on the loopback address has no server.
TEST(OpenByName, OnlyHttpNamesTakeTheNetworkPath) {
  std::string dir = ::testing::TempDir() + "nq_names";
  ::mkdir(dir.c_str(), 0755);
  std::vector<uint8_t> movie = BoxWriter().Empty("moov").Take();
  struct Case {
    const char* name;
    bool local;
  };
  // A valid movie is written under every one of these names, so a failed open shows that the local
  // file was not used. With "https:" the eighth character decides: the name with one slash has a
  // slash in seventh place and is still local.
  const Case cases[] = {
      {"http:/127.0.0.1:9/a.mp4", true},
      {"httpx//127.0.0.1:9/a.mp4", true},
      {"http://127.0.0.1:9/a.mp4", false},
      {"HTTP://127.0.0.1:9/a.mp4", false},
      {"hTtP://127.0.0.1:9/a.mp4", false},
      {"https:/127.0.0.1:9/a.mp4", true},
      {"https://127.0.0.1:9/a.mp4", false},
      {"HTTPS://127.0.0.1:9/a.mp4", false},
  };
  // Nothing listens on port 9: no retries, so that the refusals come at once.
  Mp4HttpOptions saved{};
  // The options are process-wide, so they are saved here and put back after the loop for the tests
  // that follow.
  saved.size = sizeof saved;
  ASSERT_EQ(nqmp4_get_http_options(&saved), MP4_OK);
  Mp4HttpOptions quick = saved;
  quick.retries = 0;
  ASSERT_EQ(nqmp4_set_http_options(&quick), MP4_OK);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string relative = c.name;
    WriteFile(dir + "/" + relative, movie);
    std::string cwd = dir;
    // Open relative to the folder, so that the name itself starts as given.
    char previous[4096];
    ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(::chdir(cwd.c_str()), 0);
    Mp4CoreFile* file = nullptr;
    Mp4Status status = nqmp4corefile_open(c.name, 0, &file);
    // The working folder is also process-wide. It is restored before the result is checked, and
    // the next WriteFile() may depend on it if `dir` is a relative path.
    ASSERT_EQ(::chdir(previous), 0);
    if (c.local) {
      EXPECT_EQ(status, MP4_OK);
    } else {
      EXPECT_NE(status, MP4_OK);
      EXPECT_EQ(file, nullptr);
    }
    // For the network names the handle is still null here, which the close accepts.
    nqmp4corefile_close(file);
  }
  ASSERT_EQ(nqmp4_set_http_options(&saved), MP4_OK);
}

// Every way an open can fail gives back all it allocated: malformed inputs,
// and a valid file with the n-th allocation failing for every n.
TEST(FailingOpens, LeaveNothingAllocated) {
  nq::AllocationStats before = nq::GetAllocationStats();
  for (ScanCase& c : ScanCases()) {
    // The handle is closed at the end of each pass, so after the loop only leaked blocks can raise
    // the count.
    auto opened = nqtest::OpenBytes(c.bytes);
  }
  EXPECT_EQ(nq::GetAllocationStats().live_blocks, before.live_blocks);

  nqtest::MovieSpec movie_spec;
  movie_spec.tracks.push_back({});
  movie_spec.tracks[0].sizes = {100, 200, 300};
  std::vector<uint8_t> bytes = nqtest::BuildMovie(movie_spec).bytes;
  bool opened_once = false;
  // Each pass lets one more allocation through. If an open made 50 and needed them all, n = 1 to
  // 50 would fail at successive points and n = 51 would succeed and end the loop. The bound of 400
  // stops a loop that never succeeds, which the last check reports.
  for (uint64_t n = 1; n < 400 && !opened_once; ++n) {
    nqtest::MemorySource src(bytes);
    Mp4CoreFile* file = nullptr;
    nq::FailAllocationsAfter(n);
    Mp4Status status = src.Open(&file);
    // Injection is switched off before anything else runs, so the close and the checks are not hit
    // by it.
    nq::FailAllocationsAfter(0);
    if (status == MP4_OK) {
      opened_once = true;
      nqmp4corefile_close(file);
    } else {
      EXPECT_EQ(file, nullptr);
    }
    // Compared on every pass, after a successful handle is closed, so a leak is tied to the
    // allocation that failed.
    EXPECT_EQ(nq::GetAllocationStats().live_blocks, before.live_blocks) << "allocation " << n << " failing";
  }
  EXPECT_TRUE(opened_once) << "with enough memory the file opens";
}

}  // namespace
