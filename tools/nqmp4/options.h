// What the command line leaves to be settled per file: a --track given as a media type, and the
// command to run.
#ifndef NQMP4_TOOL_OPTIONS_H
#define NQMP4_TOOL_OPTIONS_H

#include "api/nqmp4core.h"
#include "commands.h"

namespace nqmp4tool {

#ifdef NQMP4_VERSION
constexpr const char* kToolVersion = NQMP4_VERSION;
#else
constexpr const char* kToolVersion = "unknown";
#endif

// Opens the file of `o` as every command does: the player's open, or the strict one with --strict.
Mp4Status OpenAsTheTool(const Options& o, Mp4CoreFile** file);

// MEDIA_TYPE_VIDEO, _AUDIO or _TEXT for "video", "audio", "text"; 0 for anything else.
MediaTypeCode TrackTypeCode(const char* name);

// Runs the command of `o` on its one file, after turning a --track type into the identifier of
// the file's first track of that type.
int RunCommand(Options o);

}  // namespace nqmp4tool

#endif  // NQMP4_TOOL_OPTIONS_H
