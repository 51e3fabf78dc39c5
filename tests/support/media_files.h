// Where the tests find real media: this project's own (tests/data, made with
// ffmpeg, with ffprobe's view beside each file; samples/, the bundled
// samples) and other projects' (../shared/media, read where it lies and
// absent on some machines; its tables of expected samples are in expected/).
#ifndef NQMP4CORE_TESTS_SUPPORT_MEDIA_FILES_H
#define NQMP4CORE_TESTS_SUPPORT_MEDIA_FILES_H

#include <string>
#include <vector>

namespace nqtest {

enum class MediaDir { kTestData, kSamples, kShared };

// The folder, and a file in it by name.
std::string MediaDirPath(MediaDir dir);
std::string MediaPath(MediaDir dir, const std::string& name);
// Whether the shared folder is there at all.
bool SharedMediaPresent();
// Whether `path` names a regular file.
bool FileExists(const std::string& path);

struct MediaFile {
  std::string name;  // "<folder label>/<file>", for test output
  std::string path;
};

// The media files of a folder (not the notes, tables and scripts beside
// them), sorted by name; none when the folder is absent.
std::vector<MediaFile> FilesIn(const std::string& dir, const std::string& label);
// Every real file of the three folders.
std::vector<MediaFile> RealMediaFiles();

// A file with a table of its expected samples: "<file>.txt" beside it in
// tests/data and samples/, "expected/<file>.txt" in the shared folder.
struct TabledMedia {
  std::string file;   // the file's name
  std::string media;  // its path (which may be missing)
  std::string table;  // the table's path
};
std::vector<TabledMedia> MediaWithTables(MediaDir dir);

// A name made only of letters, digits and '_' (for test names).
std::string TestNameOf(const std::string& prefix, const std::string& text);

}  // namespace nqtest

#endif
