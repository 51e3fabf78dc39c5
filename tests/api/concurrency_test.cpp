// Handles of different files on different threads at once: local files,
// addresses on the loopback server and memory sources, several handles on the same file, every
// thread delivering what a read on one thread delivers; and the process-wide
// allocation counters, limit and failure injection staying exact while many
// threads allocate. scripts/tsan.sh runs these tests under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/nqmp4core.h"
#include "platform/nq_http.h"
#include "platform/nq_memory.h"
#include "support/http_test_server.h"
#include "support/media_files.h"
#include "support/memory_source.h"
#include "support/movie_builder.h"

namespace {

constexpr unsigned kThreads = 8;

// Lets every thread past Wait() only once all of them are there, so that
// their work overlaps instead of running one after the other.
class StartLine {
 public:
  explicit StartLine(unsigned count) : waiting_(count) {}
  void Wait() {
    waiting_.fetch_sub(1);
    while (waiting_.load() != 0) std::this_thread::yield();
  }

 private:
  std::atomic<unsigned> waiting_;
};

struct MediaFile {
  std::string path;
  std::vector<uint8_t> bytes;
  std::vector<nqtest::SampleRecord> samples;  // read on this thread alone
};

// Small real files of several layouts: audio only, video and audio, chapters,
// "moov" after "mdat", a text track, a QuickTime "wave" entry.
std::vector<MediaFile> LoadFiles() {
  const std::string data = nqtest::MediaDirPath(nqtest::MediaDir::kTestData);
  const std::string samples = nqtest::MediaDirPath(nqtest::MediaDir::kSamples);
  std::vector<MediaFile> files;
  for (const std::string& path :
       {data + "/aac_wave.mov", data + "/ac3.mp4", data + "/audio_only.m4a", data + "/h264_aac_chapters.mp4",
        data + "/h264_aac_moov_last.mp4", data + "/mov_text.mp4", samples + "/clip.mov",
        samples + "/testcard.mp4", samples + "/tone.m4a"}) {
    std::vector<uint8_t> bytes = nqtest::ReadFileBytes(path);
    if (!bytes.empty()) files.push_back({path, std::move(bytes), {}});
  }
  return files;
}

// Pieces of 4 KiB: video samples arrive in several pieces.
constexpr uint32_t kCapacity = 4096;

// One file opened by path, by address or from memory (the external source).
struct Job {
  std::string name;  // the path or the address; "memory:" and the path
  size_t file;
  bool from_memory;
};

// Opens the job's file, reads every sample of every track; a message on
// failure.
std::vector<nqtest::SampleRecord> ReadAll(const Job& job, const std::vector<MediaFile>& files,
                                          std::string* error) {
  nqtest::OpenedFile opened;
  if (job.from_memory) {
    opened = nqtest::OpenBytes(files[job.file].bytes);
  } else {
    Mp4CoreFile* file = nullptr;
    opened.status = nqmp4corefile_open(job.name.c_str(), 0, &file);
    opened.file.reset(file);
  }
  if (opened.status != MP4_OK) {
    *error = job.name + ": open gives " + nqmp4_status_string(opened.status);
    return {};
  }
  Mp4Status status = MP4_OK;
  std::vector<nqtest::SampleRecord> samples = nqtest::ReadEverySample(opened.file.get(), kCapacity, &status);
  if (status != MP4_OK) *error = job.name + ": reading gives " + nqmp4_status_string(status);
  return samples;
}

TEST(ConcurrentReads, LocalHttpAndMemoryFilesDeliverWhatOneThreadDelivers) {
  std::vector<MediaFile> files = LoadFiles();
  ASSERT_GE(files.size(), 6u) << "the test files of " << nqtest::MediaDirPath(nqtest::MediaDir::kTestData)
                               << " are missing";
  for (size_t i = 0; i < files.size(); ++i) {
    std::string error;
    files[i].samples = ReadAll({files[i].path, i, false}, files, &error);
    ASSERT_TRUE(error.empty()) << error;
    ASSERT_FALSE(files[i].samples.empty()) << files[i].path;
  }

  // Every thread runs every job, each starting at another one, so that the
  // same file is open on several threads at once as well as different files.
  std::vector<Job> jobs;
  for (size_t i = 0; i < files.size(); ++i) {
    jobs.push_back({files[i].path, i, false});
    jobs.push_back({"memory:" + files[i].path, i, true});
  }
  std::vector<std::unique_ptr<nqtest::HttpTestServer>> servers;
  nqtest::ScopedHttpTimeouts timeouts(5000, 5000);
  if (nq::HttpAvailable()) {
    for (size_t i = 0; i < files.size(); ++i) {
      servers.push_back(std::make_unique<nqtest::HttpTestServer>(files[i].bytes));
      ASSERT_TRUE(servers.back()->Start());
      jobs.push_back({servers.back()->Url(), i, false});
    }
  } else {
    std::printf("note: built without libcurl, no address is read\n");
  }

  const nq::AllocationStats before = nq::GetAllocationStats();
  std::vector<std::vector<std::string>> problems(kThreads);
  std::vector<unsigned> done(kThreads, 0);
  StartLine start(kThreads);
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.Wait();
      for (size_t k = 0; k < jobs.size(); ++k) {
        const Job& job = jobs[(k + t * 7) % jobs.size()];
        std::string error;
        std::vector<nqtest::SampleRecord> got = ReadAll(job, files, &error);
        if (!error.empty()) {
          problems[t].push_back(error);
          continue;
        }
        const std::vector<nqtest::SampleRecord>& want = files[job.file].samples;
        if (got.size() != want.size()) {
          problems[t].push_back(job.name + ": " + std::to_string(got.size()) + " samples, alone " +
                                std::to_string(want.size()));
          continue;
        }
        for (size_t s = 0; s < want.size(); ++s) {
          if (!(got[s] == want[s])) {
            problems[t].push_back(job.name + ": sample " + std::to_string(s) + " of track " +
                                  std::to_string(want[s].track_id) + " differs");
            break;
          }
        }
        ++done[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  for (unsigned t = 0; t < kThreads; ++t) {
    for (const std::string& p : problems[t]) ADD_FAILURE() << "thread " << t << ": " << p;
    EXPECT_EQ(done[t], jobs.size()) << "thread " << t;
  }
  // Every handle is closed: the counters are back where they were, with no
  // increment or decrement lost between the threads.
  const nq::AllocationStats after = nq::GetAllocationStats();
  EXPECT_EQ(after.live_bytes, before.live_bytes);
  EXPECT_EQ(after.live_blocks, before.live_blocks);
}

// The first addresses of the process open on several threads at once, so
// that the HTTP transport's one-time setup runs while they race to it (ctest
// runs each test in a process of its own).
TEST(ConcurrentReads, FirstAddressesOpenOnSeveralThreadsAtOnce) {
  std::vector<MediaFile> files = LoadFiles();
  ASSERT_FALSE(files.empty());
  const MediaFile& file = files.back();
  nqtest::HttpTestServer server(file.bytes);
  ASSERT_TRUE(server.Start());
  nqtest::ScopedHttpTimeouts timeouts(5000, 5000);
  const Job job{server.Url(), files.size() - 1, false};
  std::vector<std::vector<nqtest::SampleRecord>> got(kThreads);
  std::vector<std::string> errors(kThreads);
  StartLine start(kThreads);
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.Wait();
      got[t] = ReadAll(job, files, &errors[t]);
    });
  }
  for (std::thread& thread : threads) thread.join();
  if (!nq::HttpAvailable()) GTEST_SKIP() << "built without libcurl";
  std::string error;
  std::vector<nqtest::SampleRecord> want = ReadAll({file.path, files.size() - 1, false}, files, &error);
  ASSERT_TRUE(error.empty()) << error;
  for (unsigned t = 0; t < kThreads; ++t) {
    EXPECT_TRUE(errors[t].empty()) << "thread " << t << ": " << errors[t];
    EXPECT_TRUE(got[t] == want) << "thread " << t << ": " << got[t].size() << " samples, alone " << want.size();
  }
}

// Sizes that vary from call to call, from 1 byte to a few KiB.
size_t SizeOf(unsigned thread, unsigned i) { return 1 + (thread * 131 + i * 37) % 5000; }

TEST(ConcurrentAllocations, CountersLoseNoUpdate) {
  constexpr unsigned kCalls = 50000;
  nq::ResetAllocationPeak();
  const nq::AllocationStats before = nq::GetAllocationStats();
  std::vector<uint64_t> completed(kThreads, 0);
  StartLine start(kThreads);
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.Wait();
      // Two blocks held at a time, so that allocations and frees of the
      // threads interleave with live blocks on every side.
      void* held[2] = {nullptr, nullptr};
      for (unsigned i = 0; i < kCalls; ++i) {
        NQFree(held[i % 2]);
        held[i % 2] = NQMalloc(SizeOf(t, i));
        if (held[i % 2] == nullptr) return;
      }
      NQFree(held[0]);
      NQFree(held[1]);
      completed[t] = kCalls;
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (unsigned t = 0; t < kThreads; ++t) ASSERT_EQ(completed[t], kCalls) << "an allocation failed on thread " << t;
  const nq::AllocationStats after = nq::GetAllocationStats();
  EXPECT_EQ(after.total_calls, uint64_t{kThreads} * kCalls);
  EXPECT_EQ(after.live_bytes, before.live_bytes);
  EXPECT_EQ(after.live_blocks, before.live_blocks);
  // At least one thread's two blocks were live together; at most every
  // thread's two largest.
  EXPECT_GT(after.peak_bytes, before.live_bytes);
  EXPECT_LE(after.peak_bytes, before.live_bytes + uint64_t{kThreads} * 2 * 5000);
}

// Every thread takes blocks until one is refused and holds them: together
// they reach the limit and never pass it.
TEST(ConcurrentAllocations, LimitHoldsAcrossThreads) {
  constexpr uint64_t kBlock = 1000;
  constexpr uint64_t kRoom = 4000 * kBlock;
  nq::ResetAllocationPeak();
  const uint64_t live = nq::GetAllocationStats().live_bytes;
  nq::SetAllocationLimit(live + kRoom);
  std::vector<std::vector<void*>> held(kThreads);
  StartLine start(kThreads);
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.Wait();
      while (void* p = NQMalloc(kBlock)) held[t].push_back(p);
    });
  }
  for (std::thread& thread : threads) thread.join();
  nq::SetAllocationLimit(0);
  const nq::AllocationStats stats = nq::GetAllocationStats();
  uint64_t blocks = 0;
  for (auto& list : held) {
    blocks += list.size();
    for (void* p : list) NQFree(p);
  }
  EXPECT_EQ(blocks, kRoom / kBlock);
  EXPECT_LE(stats.peak_bytes, live + kRoom);
  EXPECT_EQ(nq::GetAllocationStats().live_bytes, live);
}

// The n-th call of the process fails whichever thread makes it: exactly n - 1
// calls succeed in all.
TEST(ConcurrentAllocations, FailureInjectionCountsEveryThread) {
  constexpr uint64_t kFailAt = 60001;
  constexpr unsigned kCalls = 20000;  // per thread; kThreads * kCalls > kFailAt
  std::vector<std::vector<void*>> held(kThreads);
  nq::FailAllocationsAfter(kFailAt);
  StartLine start(kThreads);
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.Wait();
      for (unsigned i = 0; i < kCalls; ++i) {
        if (void* p = NQMalloc(16)) held[t].push_back(p);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  nq::FailAllocationsAfter(0);
  uint64_t succeeded = 0;
  for (auto& list : held) {
    succeeded += list.size();
    for (void* p : list) NQFree(p);
  }
  EXPECT_EQ(succeeded, kFailAt - 1);
}

// Opens on several threads while another thread keeps changing the options:
// every open takes one consistent copy and works.
TEST(ConcurrentHttpOptions, SetWhileOtherThreadsOpenAndRead) {
  if (!nq::HttpAvailable()) GTEST_SKIP() << "built without libcurl";
  nqtest::MovieSpec movie_spec;
  nqtest::TrackSpec video;
  video.sizes.assign(40, 3000);
  movie_spec.tracks.push_back(video);
  nqtest::HttpTestServer server(nqtest::BuildMovie(movie_spec).bytes);
  ASSERT_TRUE(server.Start());
  Mp4HttpOptions saved{};
  saved.size = sizeof saved;
  ASSERT_EQ(nqmp4_get_http_options(&saved), MP4_OK);
  std::string saved_ca = saved.ca_file != nullptr ? saved.ca_file : "";
  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  std::thread setter([&] {
    const std::string names[] = {"/tmp/a-long-name-for-a-ca-file-that-is-not-used.pem", "/tmp/b.pem"};
    for (uint32_t i = 0; !done; ++i) {
      Mp4HttpOptions o{};
      o.size = sizeof o;
      o.connect_timeout_ms = 2000 + i % 7;
      o.stall_timeout_ms = 3000 + i % 5;
      o.retries = i % 4;
      o.ca_path = names[i % 2].c_str();
      if (nqmp4_set_http_options(&o) != MP4_OK) ++failures;
      Mp4HttpOptions back{};
      back.size = sizeof back;
      if (nqmp4_get_http_options(&back) != MP4_OK || back.ca_path == nullptr) ++failures;
    }
  });
  std::vector<std::thread> openers;
  for (int t = 0; t < 4; ++t) {
    openers.emplace_back([&] {
      for (int i = 0; i < 10; ++i) {
        Mp4CoreFile* file = nullptr;
        if (nqmp4corefile_open(server.Url().c_str(), 0, &file) != MP4_OK) {
          ++failures;
          continue;
        }
        Mp4Status status = MP4_ERROR;
        if (nqtest::ReadEverySample(file, 1 << 16, &status).size() != 40 || status != MP4_OK) ++failures;
        nqmp4corefile_close(file);
      }
    });
  }
  for (std::thread& t : openers) t.join();
  done = true;
  setter.join();
  EXPECT_EQ(failures.load(), 0);
  saved.ca_file = saved_ca.empty() ? nullptr : saved_ca.c_str();
  ASSERT_EQ(nqmp4_set_http_options(&saved), MP4_OK);
}


}  // namespace
