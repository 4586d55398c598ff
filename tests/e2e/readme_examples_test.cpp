// The shell examples of README.md run as shown. Every command line of its
// code blocks runs in bash, block after block, each block in a scratch
// directory of its own that holds the files the examples name, with the
// built korvane first on PATH and HOME in a scratch directory of the test's
// own. A command followed by `korvane: ...` lines must fail with exactly
// those lines on standard error; any other must end with status 0. The few
// lines that build, start the menu on the source tree or change the system
// are not run: they are listed here with what checks them instead.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "e2e/korvane_process.hpp"
#include "e2e/scratch_dir.hpp"

namespace korvane::testing {
namespace {

namespace fs = std::filesystem;

struct Example {
  std::string command;
  std::string failure_lines;  // what it must write to standard error; "" when it must succeed
};

// The lines README shows but this test does not run, each with what checks it.
const std::set<std::string> kNotRun = {
    "make run",                              // starts the menu on the source tree; InstalledTool.* check its build
    "make test",                             // what CI runs (.ci/run)
    "cd build && cpack -G DEB",              // InstalledTool.DebianPackageHoldsTheSameFilesAndNamesItsDependencies
    "sudo dpkg -i korvane_0.1.0_amd64.deb",  // installs system-wide
    "sudo dpkg -r korvane",                  // removes a system-wide install
};

// The command without its trailing comment (two blanks and a `#`).
std::string without_comment(const std::string& line) {
  const auto comment = line.find("  #");
  std::string command = line.substr(0, comment);
  while (!command.empty() && command.back() == ' ') command.pop_back();
  return command;
}

// README's code blocks (indented by four, after a blank line; the framed
// screens left out), each as its command lines and what follows them.
std::vector<std::vector<Example>> readme_examples() {
  std::ifstream readme(std::string(KORVANE_SOURCE_DIR) + "/README.md");
  std::vector<std::vector<Example>> blocks;
  bool in_block = false;
  bool after_blank = true;
  for (std::string line; std::getline(readme, line);) {
    const bool indented = line.starts_with("    ") && line.size() > 4;
    if (!indented) {
      in_block = false;
      after_blank = line.empty();
      continue;
    }
    if (!in_block && !after_blank) continue;  // a list item's second line
    if (!in_block) blocks.emplace_back();
    in_block = true;
    const std::string text = line.substr(4);
    if (text.starts_with("+") || text.starts_with("|") || text.starts_with(" ")) continue;  // screens, comments
    if (text.starts_with("korvane: ")) {
      if (!blocks.back().empty()) blocks.back().back().failure_lines += text + "\n";
    } else if (text[0] >= 'a' && text[0] <= 'z') {
      blocks.back().push_back({text, ""});
    }
  }
  return blocks;
}

// The files the examples name, as a user would have them.
void lay_out_example_files(const ScratchDir& dir) {
  std::string bytes;
  for (int i = 0; i < 1000; ++i) bytes += char((i * 37 + 11) & 0xFF);
  dir.write("data.bin", bytes);
  dir.write("a.bin", bytes.substr(0, 300));
  dir.write("b.bin", bytes.substr(300, 200));
  dir.write("data.hex", "00FF10\r\nABCDEF\r\n");
  fs::create_directory(dir / "photos");
  dir.write("photos/a.jpg", bytes.substr(0, 64));
  dir.write("photos/b.jpg", bytes.substr(64, 64));
  fs::create_directory(dir / "logs");
  dir.write("logs/big.bin", std::string((1 << 20) + 1, 'x'));
  fs::create_directory_symlink(KORVANE_BUILD_DIR, dir / "build");  // for the install line
}

TEST(ReadmeExamples, EveryShellLineRunsAsShown) {
  const ScratchDir home;
  const std::string path = fs::path(KORVANE_BINARY).parent_path().string() + ":" +
                           fs::path(KORVANE_CMAKE).parent_path().string() + ":" +
                           (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
  std::set<std::string> not_run_seen;
  int run = 0;
  for (const auto& block : readme_examples()) {
    const ScratchDir dir;
    lay_out_example_files(dir);
    for (const auto& example : block) {
      const std::string command = without_comment(example.command);
      if (kNotRun.contains(command)) {
        not_run_seen.insert(command);
        continue;
      }
      const std::string script = "export HOME='" + home.path().string() + "' PATH='" + path +
                                 "'; set -o pipefail; " + example.command;
      const auto result = run_korvane(dir.path(), "", {}, {"/bin/bash", {"-c", script}});
      ++run;
      if (example.failure_lines.empty()) {
        EXPECT_EQ(result.status, 0) << example.command << "\n" << result.errors;
      } else {
        EXPECT_NE(result.status, 0) << example.command;
        EXPECT_EQ(result.errors, example.failure_lines) << example.command;
      }
    }
  }
  EXPECT_EQ(not_run_seen, kNotRun) << "a line listed as not run is no longer in README.md";
  EXPECT_GE(run, 25);
  // The uninstall lines removed every file the install line put there.
  std::vector<std::string> left;
  for (const auto& entry : fs::recursive_directory_iterator(home.path()))
    if (!entry.is_directory()) left.push_back(entry.path().string());
  EXPECT_TRUE(left.empty()) << left.front();
}

}  // namespace
}  // namespace korvane::testing
