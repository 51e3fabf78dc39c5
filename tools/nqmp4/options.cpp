/*
 * Settles what depends on the file itself and then hands over to the chosen command. RunCommand
 * first turns a track type into an identifier, which needs the file opened once for the lookup.
 */
#include "options.h"

#include <cstring>

#include "boxes.h"
#include "errors.h"
#include "track_reader.h"

namespace nqmp4tool {

Mp4Status OpenAsTheTool(const Options& o, Mp4CoreFile** file) {
  const Mp4OpenOptions options{sizeof(Mp4OpenOptions), MP4_OPEN_PLAYER};
  return o.strict ? nqmp4corefile_open(o.file.c_str(), 0, file)
                  : nqmp4corefile_open_with_options(o.file.c_str(), &options, file);
}

MediaTypeCode TrackTypeCode(const char* name) {
  if (std::strcmp(name, "video") == 0) return MEDIA_TYPE_VIDEO;
  if (std::strcmp(name, "audio") == 0) return MEDIA_TYPE_AUDIO;
  if (std::strcmp(name, "text") == 0) return MEDIA_TYPE_TEXT;
  return 0;
}

// Takes the options by value, so the identifier stored in `track` does not reach the caller's
// copy.
int RunCommand(Options o) {
  if (!o.track_type.empty()) {
    Mp4CoreFile* raw = nullptr;
    const Mp4Status status = OpenAsTheTool(o, &raw);
    if (status != MP4_OK) return ReportFileError(o, status);
    // Owned by this block: the lookup's handle is closed before the command runs.
    FileHandle file(raw);
    // The first in file order: the one `info` lists first.
    uint32_t id = 0;
    // AllTracks sorts by identifier, so the break picks the lowest match: of video tracks 2 and 5,
    // track 2.
    for (const TrackListing& t : AllTracks(file.get())) {
      if (t.media_type == TrackTypeCode(o.track_type.c_str())) {
        id = t.id;
        break;
      }
    }
    if (id == 0) return ReportFailure(o, MP4_ERROR, "no " + o.track_type + " track");
    o.track = id;
  }
  if (o.command == "info") return RunInfo(o);
  if (o.command == "samples") return RunSamples(o);
  if (o.command == "chapters") return RunChapters(o);
  if (o.command == "seek") return RunSeek(o);
  if (o.command == "boxes") return RunBoxes(o);
  // Extract is the fallback for every command name not tested above.
  return RunExtract(o);
}

}  // namespace nqmp4tool
