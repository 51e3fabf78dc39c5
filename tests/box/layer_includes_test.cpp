// The layers below api/ see only the shared types of the C interface: a file there that
// included the public header or the handles would tie the box readers to the interface.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The api/ headers a source file includes, other than the shared types.
std::vector<std::string> ForbiddenIncludes(const fs::path& file) {
  std::vector<std::string> found;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    const size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line.compare(start, 1, "#") != 0) continue;
    const size_t include = line.find("include", start);
    const size_t quote = line.find_first_of("\"<", include == std::string::npos ? line.size() : include);
    if (include == std::string::npos || quote == std::string::npos) continue;
    const size_t close = line.find_first_of("\">", quote + 1);
    const std::string name = line.substr(quote + 1, close == std::string::npos ? std::string::npos : close - quote - 1);
    const bool api = name.compare(0, 4, "api/") == 0 || name == "nqmp4core.h" || name == "handles.h";
    if (api && name != "api/nqmp4core_types.h") found.push_back(name);
  }
  return found;
}

TEST(LayerIncludes, BelowApiOnlyTheSharedTypes) {
  const fs::path root = NQ_SOURCE_DIR;
  int files = 0;
  for (const char* layer : {"platform", "box", "entry", "sample", "media", "movie", "fragment", "track"}) {
    std::error_code ec;
    if (!fs::is_directory(root / layer, ec)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root / layer, ec)) {
      const std::string ext = entry.path().extension().string();
      if (ext != ".h" && ext != ".cpp") continue;
      ++files;
      for (const std::string& name : ForbiddenIncludes(entry.path())) {
        ADD_FAILURE() << fs::relative(entry.path(), root).string() << " includes " << name;
      }
    }
  }
  EXPECT_GT(files, 50) << "the source folders were not found under " << root;
}

// The check itself: it sees an include of the public header in its usual forms.
TEST(LayerIncludes, TheCheckSeesEveryForm) {
  const fs::path file = fs::temp_directory_path() / ("nq_layer_includes_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + ".cpp");
  {
    std::ofstream out(file);
    out << "#include \"api/nqmp4core_types.h\"\n#include \"api/nqmp4core.h\"\n  #  include \"api/handles.h\"\n"
           "#include <nqmp4core.h>\n// #include \"api/sample_lookup.h\" is a comment\n";
  }
  const std::vector<std::string> found = ForbiddenIncludes(file);
  fs::remove(file);
  EXPECT_EQ(found, (std::vector<std::string>{"api/nqmp4core.h", "api/handles.h", "nqmp4core.h"}));
}

}  // namespace
