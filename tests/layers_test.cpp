// The layer table of src/README.md holds: every include in src/ names a
// file of the includer's own layer or of one its row allows. The rules are
// read from the table itself, so that the check follows each change of a row.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvane {
namespace {

namespace fs = std::filesystem;

// Each layer by its name in the table (its folder, or main.cpp) and the
// layers it may include besides its own.
using LayerTable = std::map<std::string, std::set<std::string>>;
// The text of each source file by its path under src/.
using SourceFiles = std::map<std::string, std::string>;
// The includes that break the table: the including file, the included one.
using Breaks = std::set<std::pair<std::string, std::string>>;

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (std::size_t at = 0;;) {
    const std::size_t end = text.find(separator, at);
    parts.push_back(text.substr(at, end - at));
    if (end == std::string_view::npos) return parts;
    at = end + 1;
  }
}

// A cell's layer name: `channels/` is channels.
std::string layer_name(std::string_view cell) {
  const std::size_t first = cell.find_first_not_of(" `");
  if (first == std::string_view::npos) return "";
  return std::string(cell.substr(first, cell.find_last_not_of(" `/") + 1 - first));
}

// The cells of a table row, without the empty ones outside its outer bars.
std::vector<std::string_view> cells(std::string_view row) {
  std::vector<std::string_view> parts = split(row, '|');
  return {parts.begin() + 1, parts.end() - 1};
}

// The table whose header has a "layer" and a "may include" column; an entry
// of the latter is "nothing of korvane" or layers separated by commas.
LayerTable layer_table(std::string_view markdown) {
  LayerTable table;
  std::size_t layer_column = 0, include_column = 0;
  bool in_table = false;
  for (const std::string_view line : split(markdown, '\n')) {
    if (!line.starts_with('|')) {
      in_table = false;
      continue;
    }
    const std::vector<std::string_view> row = cells(line);
    if (in_table && row.size() <= std::max(layer_column, include_column)) continue;
    std::vector<std::string> names;
    for (const std::string_view cell : row) names.push_back(layer_name(cell));
    if (!in_table) {
      layer_column = std::find(names.begin(), names.end(), "layer") - names.begin();
      include_column = std::find(names.begin(), names.end(), "may include") - names.begin();
      in_table = include_column < names.size() && layer_column < names.size();
      continue;
    }
    if (names[layer_column].starts_with("---")) continue;
    std::set<std::string>& allowed = table[names[layer_column]];
    if (names[include_column] == "nothing of korvane") continue;
    for (const std::string_view name : split(row[include_column], ',')) allowed.insert(layer_name(name));
  }
  return table;
}

// The file names in the quoted includes of a source text.
std::vector<std::string> quoted_includes(std::string_view text) {
  std::vector<std::string> included;
  for (std::string_view line : split(text, '\n')) {
    line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
    if (!line.starts_with('#')) continue;
    line.remove_prefix(std::min(line.find_first_not_of(" \t", 1), line.size()));
    if (!line.starts_with("include")) continue;
    const std::size_t open = line.find('"');
    const std::size_t close = line.find('"', open + 1);
    if (open != std::string_view::npos && close != std::string_view::npos)
      included.emplace_back(line.substr(open + 1, close - open - 1));
  }
  return included;
}

// The folder of a path under src/; empty at the top.
std::string folder_of(const std::string& path) {
  const std::size_t slash = path.find('/');
  return slash == std::string::npos ? "" : path.substr(0, slash);
}

// The layer of a file under src/: its folder, or at the top the file itself.
std::string layer_of(const std::string& path) {
  const std::string folder = folder_of(path);
  return folder.empty() ? path : folder;
}

Breaks breaks(const LayerTable& table, const SourceFiles& files) {
  Breaks found;
  for (const auto& [path, text] : files) {
    const std::string layer = layer_of(path);
    const auto row = table.find(layer);
    for (const std::string& included : quoted_includes(text)) {
      // A name without a folder is found beside the file that includes it.
      const std::string folder = folder_of(included);
      const std::string target = folder.empty() ? layer : folder;
      if (target != layer && (row == table.end() || !row->second.contains(target))) found.insert({path, included});
    }
  }
  return found;
}

std::string text_of(const fs::path& path) {
  std::ifstream file(path);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

SourceFiles sources_under(const fs::path& root) {
  SourceFiles files;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    const fs::path extension = entry.path().extension();
    if (extension == ".cpp" || extension == ".hpp" || extension == ".h")
      files[fs::relative(entry.path(), root).generic_string()] = text_of(entry.path());
  }
  return files;
}

constexpr std::string_view kTinyTable = R"(The layers.

| layer | what it holds | may include |
|---|---|---|
| `main.cpp` | the program | top |
| `top/` | the upper layer | `low/`, side |
| `low/` | the lower layer | nothing of korvane |
| `side/` | beside it | low |

Words after the table | with a bar.
)";

TEST(Layers, ReadsEachRowsLayerAndWhatItMayInclude) {
  const LayerTable expected = {{"main.cpp", {"top"}}, {"top", {"low", "side"}}, {"low", {}}, {"side", {"low"}}};
  EXPECT_EQ(layer_table(kTinyTable), expected);
}

TEST(Layers, FindsEveryIncludeOfALayerItsRowDoesNotAllow) {
  const SourceFiles files = {
      {"main.cpp", "#include \"top/a.hpp\"\n#include \"low/b.hpp\"\n"},
      {"top/a.cpp", "#include \"top/a.hpp\"\n#include <vector>\n#include \"side/c.hpp\"\n"},
      {"low/b.cpp", "#include \"b.hpp\"\n  #  include \"top/a.hpp\"\n// #include \"side/c.hpp\"\n"},
      {"side/c.cpp", "#include \"low/b.hpp\"\n"},
      {"other/d.cpp", "#include \"low/b.hpp\"\n#include \"other/d.hpp\"\n"},
  };
  const Breaks expected = {{"main.cpp", "low/b.hpp"}, {"low/b.cpp", "top/a.hpp"}, {"other/d.cpp", "low/b.hpp"}};
  EXPECT_EQ(breaks(layer_table(kTinyTable), files), expected);
}

TEST(Layers, EveryIncludeInSrcKeepsToTheTableOfSrcReadme) {
  const fs::path src = fs::path(KORVANE_SOURCE_DIR) / "src";
  const LayerTable table = layer_table(text_of(src / "README.md"));
  const SourceFiles files = sources_under(src);
  ASSERT_GT(files.size(), 100u);
  for (const auto& file : files) EXPECT_TRUE(table.contains(layer_of(file.first))) << file.first << " has no row";
  EXPECT_EQ(breaks(table, files), Breaks{}) << "an include the table does not allow";
}

}  // namespace
}  // namespace korvane
