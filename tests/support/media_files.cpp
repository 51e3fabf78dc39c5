/*
 * Turns three media folders, whose paths are fixed at build time, into sorted lists that tests can
 * loop over. Names reads one folder without descending into it. FilesIn then drops companion files
 * by suffix, while MediaWithTables starts from the tables and works back to the media. Nothing is
 * cached, so each call reads the disk again, and a folder that cannot be opened simply adds no
 * entries.
 */
#include "support/media_files.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>

namespace nqtest {

namespace {

bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The regular files of a folder, sorted.
std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      struct stat st;
      // The folder goes in front because d_name is a bare name. stat follows symbolic links, so a
      // link to a regular file is kept.
      if (n.empty() || n[0] == '.' || stat((dir + "/" + n).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      names.push_back(n);
    }
    closedir(d);
  }
  // readdir promises no order; sorting makes the lists repeatable between machines.
  std::sort(names.begin(), names.end());
  return names;
}

bool IsMediaName(const std::string& n) {
  // The match is on the exact ending and case: "a.mp4.txt" is skipped, "a.TXT" is kept.
  for (const char* skip : {".txt", ".facts", ".md", ".tsv", ".sh", ".ffprobe", ".cover"}) {
    if (EndsWith(n, skip)) return false;
  }
  return true;
}

}  // namespace

std::string MediaDirPath(MediaDir dir) {
  switch (dir) {
    case MediaDir::kTestData:
      return NQ_TEST_DATA_DIR;
    case MediaDir::kSamples:
      return NQ_SAMPLES_DIR;
    case MediaDir::kShared:
      break;
  }
  return NQ_SHARED_MEDIA_DIR;
}

std::string MediaPath(MediaDir dir, const std::string& name) { return MediaDirPath(dir) + "/" + name; }

bool SharedMediaPresent() {
  struct stat st;
  return stat(MediaDirPath(MediaDir::kShared).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool FileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::vector<MediaFile> FilesIn(const std::string& dir, const std::string& label) {
  std::vector<MediaFile> out;
  for (const std::string& n : Names(dir)) {
    if (IsMediaName(n)) out.push_back({label + "/" + n, dir + "/" + n});
  }
  return out;
}

std::vector<MediaFile> RealMediaFiles() {
  std::vector<MediaFile> all = FilesIn(MediaDirPath(MediaDir::kTestData), "data");
  for (auto& f : FilesIn(MediaDirPath(MediaDir::kSamples), "samples")) all.push_back(f);
  for (auto& f : FilesIn(MediaDirPath(MediaDir::kShared), "shared")) all.push_back(f);
  return all;
}

std::vector<TabledMedia> MediaWithTables(MediaDir dir) {
  std::vector<TabledMedia> out;
  const std::string base = MediaDirPath(dir);
  const std::string tables = dir == MediaDir::kShared ? base + "/expected" : base;
  for (const std::string& n : Names(tables)) {
    if (!EndsWith(n, ".txt") || n.size() == 4) continue;
    // Dropping the four characters of ".txt" turns "a.mp4.txt" into "a.mp4".
    std::string file = n.substr(0, n.size() - 4);
    // Beside the media, a ".txt" without a media file is a note, not a table.
    if (dir != MediaDir::kShared && !IsMediaName(file)) continue;
    out.push_back({file, base + "/" + file, tables + "/" + n});
  }
  return out;
}

std::string TestNameOf(const std::string& prefix, const std::string& text) {
  std::string n = prefix;
  // isalnum is undefined for negative values, hence the cast. Different texts can collide: "a-b"
  // and "a.b" both give "a_b".
  for (char c : text) n += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return n;
}

}  // namespace nqtest
