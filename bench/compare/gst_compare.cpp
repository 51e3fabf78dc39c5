// The GStreamer side of the comparison (benchmark only): qtdemux in
// `filesrc ! qtdemux ! fakesink`, one fakesink (sync=false) linked to every
// pad the demuxer adds, a probe on each sink counting buffers and bytes.
//   gst_compare first FILE        from setting the pipeline playing to the first
//                                 buffer at a sink; time and memory
//   gst_compare read FILE REPS    every buffer until end of stream
// Output as nq_compare's. The elements' plugins are loaded before anything is
// timed (once per process, as the other programs' libraries are).
#include <gst/gst.h>

#include <atomic>
#include <cinttypes>
#include <vector>

#include "bench_common.h"

namespace {

using nqbench::Median;
using nqbench::NowNs;

struct Counts {
  std::atomic<uint64_t> samples{0};
  std::atomic<uint64_t> bytes{0};
  std::atomic<uint64_t> sum{0};
  std::atomic<uint64_t> first_ns{0};
  bool stop_at_first = false;
  GstElement* pipeline = nullptr;
};

GstPadProbeReturn OnBuffer(GstPad*, GstPadProbeInfo* info, gpointer data) {
  auto* c = static_cast<Counts*>(data);
  GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  if (buffer == nullptr) return GST_PAD_PROBE_OK;
  uint64_t n = c->samples.fetch_add(1);
  if (n == 0) {
    c->first_ns = NowNs();
    if (c->stop_at_first) {
      gst_element_post_message(c->pipeline,
                               gst_message_new_application(GST_OBJECT(c->pipeline), gst_structure_new_empty("first")));
    }
  }
  GstMapInfo map;
  if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
    c->bytes += map.size;
    if (map.size != 0) c->sum += map.data[0] + map.data[map.size - 1];
    gst_buffer_unmap(buffer, &map);
  }
  return GST_PAD_PROBE_OK;
}

void OnPadAdded(GstElement*, GstPad* pad, gpointer data) {
  auto* c = static_cast<Counts*>(data);
  GstElement* sink = gst_element_factory_make("fakesink", nullptr);
  g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
  gst_bin_add(GST_BIN(c->pipeline), sink);
  GstPad* sinkpad = gst_element_get_static_pad(sink, "sink");
  gst_pad_add_probe(sinkpad, GST_PAD_PROBE_TYPE_BUFFER, OnBuffer, c, nullptr);
  gst_pad_link(pad, sinkpad);
  gst_object_unref(sinkpad);
  gst_element_sync_state_with_parent(sink);
}

// Runs one pipeline on `path`; false on an error message. `start_ns` is when
// it was set playing, `end_ns` when it stopped (first buffer or end of stream).
bool RunPipeline(const char* path, Counts* c, uint64_t* start_ns, uint64_t* end_ns) {
  *start_ns = NowNs();
  GstElement* pipeline = gst_pipeline_new(nullptr);
  GstElement* src = gst_element_factory_make("filesrc", nullptr);
  GstElement* demux = gst_element_factory_make("qtdemux", nullptr);
  if (pipeline == nullptr || src == nullptr || demux == nullptr) return false;
  c->pipeline = pipeline;
  g_object_set(src, "location", path, nullptr);
  gst_bin_add_many(GST_BIN(pipeline), src, demux, nullptr);
  gst_element_link(src, demux);
  g_signal_connect(demux, "pad-added", G_CALLBACK(OnPadAdded), c);
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  GstBus* bus = gst_element_get_bus(pipeline);
  bool ok = true;
  for (;;) {
    GstMessage* m = gst_bus_timed_pop_filtered(
        bus, GST_CLOCK_TIME_NONE,
        static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR | GST_MESSAGE_APPLICATION));
    GstMessageType type = GST_MESSAGE_TYPE(m);
    gst_message_unref(m);
    if (type == GST_MESSAGE_ERROR) ok = false;
    break;
  }
  *end_ns = NowNs();
  gst_object_unref(bus);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
  return ok;
}

int Fail(const char* what, const char* path) {
  std::fprintf(stderr, "gst_compare: %s failed on %s\n", what, path);
  return 1;
}

int DoFirst(const char* path) {
  uint64_t base = nqbench::StatusKb("VmRSS");
  Counts c;
  c.stop_at_first = true;
  uint64_t t0 = 0, t1 = 0;
  if (!RunPipeline(path, &c, &t0, &t1) || c.samples == 0) return Fail("first sample", path);
  uint64_t hwm = nqbench::StatusKb("VmHWM");
  std::printf("open_ns=%" PRIu64 " hwm_kb=%" PRIu64 " base_kb=%" PRIu64 "\n", c.first_ns - t0, hwm, base);
  return 0;
}

// `read_ns` runs from the first buffer to the end of the stream (the demuxer's
// open before it is not counted); `total_ns` from setting it playing.
int DoRead(const char* path, int reps) {
  std::vector<uint64_t> times, totals;
  uint64_t samples = 0, bytes = 0, sum = 0;
  for (int i = 0; i < reps; ++i) {
    Counts c;
    uint64_t t0 = 0, t1 = 0;
    if (!RunPipeline(path, &c, &t0, &t1)) return Fail("read", path);
    times.push_back(t1 - c.first_ns);
    totals.push_back(t1 - t0);
    samples = c.samples;
    bytes = c.bytes;
    sum = c.sum;
  }
  std::printf("read_ns=%" PRIu64 " total_ns=%" PRIu64 " samples=%" PRIu64 " bytes=%" PRIu64 " sum=%" PRIu64 "\n",
              Median(times), Median(totals), samples, bytes, sum);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: gst_compare first|read FILE [REPS]\n");
    return 2;
  }
  gst_init(nullptr, nullptr);
  // Load the plugins now: the first element of a factory loads its library.
  for (const char* name : {"filesrc", "qtdemux", "fakesink"}) {
    GstElement* e = gst_element_factory_make(name, nullptr);
    if (e == nullptr) {
      std::fprintf(stderr, "gst_compare: no element %s (gstreamer1.0-plugins-good?)\n", name);
      return 1;
    }
    gst_object_unref(e);
  }
  const char* mode = argv[1];
  const char* path = argv[2];
  int reps = argc > 3 ? std::atoi(argv[3]) : 3;
  if (reps < 1) reps = 1;
  if (std::strcmp(mode, "first") == 0) return DoFirst(path);
  if (std::strcmp(mode, "read") == 0) return DoRead(path, reps);
  std::fprintf(stderr, "gst_compare: unknown mode %s\n", mode);
  return 2;
}
