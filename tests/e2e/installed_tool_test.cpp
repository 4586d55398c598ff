// korvane as an installed tool: `cmake --install` into a prefix, the Debian
// package that cpack makes and its lint, the builds that `make run`, the
// sanitizers and a machine without GoogleTest get, and the manual page's lint.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "commands/command_line.hpp"
#include "e2e/korvane_process.hpp"
#include "e2e/scratch_dir.hpp"
#include "errors/runtime_errors.hpp"

namespace korvane::testing {
namespace {

namespace fs = std::filesystem;

const fs::path kManual = fs::path(KORVANE_SOURCE_DIR) / "doc" / "korvane.1";
const fs::path kCopyright = fs::path(KORVANE_SOURCE_DIR) / "packaging" / "copyright";
const fs::path kChangelog = fs::path(KORVANE_SOURCE_DIR) / "packaging" / "changelog";
const fs::path kCompletion = fs::path(KORVANE_SOURCE_DIR) / "packaging" / "korvane.bash-completion";

std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The full path of a program found on PATH, "" when there is none.
std::string on_path(const std::string& name) {
  std::istringstream directories(std::getenv("PATH") ? std::getenv("PATH") : "");
  for (std::string directory; std::getline(directories, directory, ':');) {
    const auto candidate = fs::path(directory) / name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return "";
}

ProcessResult run_tool(const std::string& binary, const std::vector<std::string>& arguments,
                       const fs::path& directory = fs::temp_directory_path()) {
  return run_korvane(directory, "", {}, {binary, arguments});
}

// The text of a file made by `gzip -n -9`: a header without a name or a
// time stamp that says "best compression", and what it decompresses to.
std::string gunzipped(const fs::path& path) {
  const std::string bytes = file_text(path);
  EXPECT_GE(bytes.size(), 18u) << path;
  if (bytes.size() < 18) return "";
  EXPECT_EQ(bytes.substr(0, 3), "\x1f\x8b\x08") << path;   // gzip, deflate
  EXPECT_EQ(bytes.substr(3, 5), std::string(5, '\0')) << path;  // no flags, no name, time 0
  EXPECT_EQ(bytes[8], '\x02') << path;                        // the slowest, best compression
  return run_tool(on_path("gzip"), {"-dc", path.string()}).output;
}

// The section headers of an ELF file, as readelf lists them.
std::string elf_sections(const fs::path& binary) {
  return run_tool(on_path("readelf"), {"-SW", binary.string()}).output;
}

void expect_stripped(const fs::path& binary) {
  const std::string sections = elf_sections(binary);
  EXPECT_NE(sections.find(" .text "), std::string::npos) << sections;
  EXPECT_EQ(sections.find(".symtab"), std::string::npos) << binary << " keeps its symbols\n" << sections;
  EXPECT_EQ(sections.find(".debug"), std::string::npos) << binary << " keeps debug information\n" << sections;
}

// The hardening Debian builds with, read from the binary: position
// independence and a read-only relocation table bound at start, a stack
// protector and checked (fortified) libc calls, which the sanitizer build
// leaves to the sanitizers.
void expect_hardened(const fs::path& binary) {
  const std::string readelf = on_path("readelf");
  const std::string headers = run_tool(readelf, {"-lW", binary.string()}).output;
  EXPECT_NE(headers.find("GNU_RELRO"), std::string::npos) << headers;
  const std::string dynamic = run_tool(readelf, {"-dW", binary.string()}).output;
  EXPECT_TRUE(std::regex_search(dynamic, std::regex(R"(\(FLAGS_1\) +Flags: NOW PIE)"))) << dynamic;
  const std::string symbols = run_tool(readelf, {"--dyn-syms", "-W", binary.string()}).output;
  EXPECT_NE(symbols.find(" __stack_chk_fail@"), std::string::npos) << symbols;
  if (!kSanitizerBuild) {
    EXPECT_TRUE(std::regex_search(symbols, std::regex(R"( __[a-z]+_chk@)"))) << symbols;
  }
}

// The documents of an installed tree below `root`: the compressed manual
// and changelog as made from their sources, the copyright as it is, and no
// uncompressed manual.
void expect_documents(const fs::path& root) {
  EXPECT_EQ(gunzipped(root / "share/man/man1/korvane.1.gz"), file_text(kManual));
  EXPECT_FALSE(fs::exists(root / "share/man/man1/korvane.1"));
  EXPECT_EQ(file_text(root / "share/doc/korvane/copyright"), file_text(kCopyright));
  const std::string changelog = gunzipped(root / "share/doc/korvane/changelog.gz");
  EXPECT_EQ(changelog, file_text(kChangelog));
  EXPECT_TRUE(changelog.starts_with("korvane (" KORVANE_VERSION ") ")) << changelog;
  EXPECT_EQ(file_text(root / "share/bash-completion/completions/korvane"), file_text(kCompletion));
}

// The Debian package of the build, made by cpack into `out`; "" when none was made.
fs::path debian_package(const ScratchDir& out) {
  const auto packed = run_tool(KORVANE_CPACK, {"-G", "DEB", "-B", out.path(), "--config",
                                               std::string(KORVANE_BUILD_DIR) + "/CPackConfig.cmake"});
  EXPECT_EQ(packed.status, 0) << packed.output << packed.errors;
  fs::path package;
  for (const auto& entry : fs::directory_iterator(out.path()))
    if (entry.path().extension() == ".deb") package = entry.path();
  EXPECT_FALSE(package.empty()) << packed.output;
  return package;
}

// The names in `dir` of test binaries (korvane_LEVEL_tests) or of their
// build folders (CMakeFiles/korvane_LEVEL_tests.dir).
std::vector<std::string> test_binaries_in(const fs::path& dir) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.ends_with("_tests") || name.ends_with("_tests.dir")) found.push_back(name);
  }
  return found;
}

// What CMake would compile each source below src/ with: the command of each
// entry of the compile_commands.json in `build`, by file.
std::vector<std::pair<std::string, std::string>> program_compile_commands(const fs::path& build) {
  const std::string database = file_text(build / "compile_commands.json");
  const std::regex entry(R"re("command": "([^\n]*)",\n\s*"file": "([^"\n]*)")re");
  std::vector<std::pair<std::string, std::string>> commands;
  for (std::sregex_iterator it(database.begin(), database.end(), entry), end; it != end; ++it)
    if ((*it)[2].str().starts_with(KORVANE_SOURCE_DIR "/src/")) commands.emplace_back((*it)[2], (*it)[1]);
  EXPECT_GT(commands.size(), 10u) << database.substr(0, 2000);
  return commands;
}

std::string cached_build_type(const fs::path& build) {
  std::smatch type;
  const std::string cache = file_text(build / "CMakeCache.txt");
  return std::regex_search(cache, type, std::regex("\nCMAKE_BUILD_TYPE:STRING=([^\n]*)\n")) ? type[1].str() : "";
}

// A hex-coding and its decoding, scripted, by the binary at `binary`.
void expect_round_trip(const std::string& binary) {
  const ScratchDir work;
  const std::string bytes("\x01\xAB\x00\xFF", 4);
  work.write("data.bin", bytes);
  const auto encoded = run_korvane(work.path(), ";data.bin\r\x1b", {}, {binary, {}});
  EXPECT_EQ(encoded.status, 0) << encoded.output;
  EXPECT_EQ(work.read("data.bin"), "01AB00FF\r\n");
  const auto decoded = run_korvane(work.path(), "<data.bin\r\x1b", {}, {binary, {}});
  EXPECT_EQ(decoded.status, 0) << decoded.output;
  EXPECT_EQ(work.read("data.bin"), bytes);
  EXPECT_EQ(work.names(), std::vector<std::string>{"data.bin"});
}

// The README's install line.
TEST(InstalledTool, InstallPutsTheStrippedBinaryTheManualAndTheDocumentsUnderThePrefix) {
  const ScratchDir prefix;
  const auto installed =
      run_tool(KORVANE_CMAKE, {"--install", KORVANE_BUILD_DIR, "--prefix", prefix.path(), "--strip"});
  ASSERT_EQ(installed.status, 0) << installed.output << installed.errors;

  const auto binary = prefix / "bin/korvane";
  EXPECT_EQ(access(binary.c_str(), X_OK), 0);
  expect_stripped(binary);
  expect_documents(prefix.path());
  const std::string man = on_path("man");
  if (!man.empty()) {  // man finds the compressed page below the prefix
    EXPECT_EQ(run_tool(man, {"-M", (prefix / "share/man").string(), "-w", "korvane"}).output,
              (prefix / "share/man/man1/korvane.1.gz").string() + "\n");
  }
  EXPECT_EQ(run_tool(binary.string(), {"--version"}).output, "korvane " KORVANE_VERSION "\n");
  expect_round_trip(binary.string());
}

TEST(InstalledTool, DebianPackageHoldsTheSameFilesAndNamesItsDependencies) {
  const std::string dpkg_deb = on_path("dpkg-deb");
  if (access(KORVANE_CPACK, X_OK) != 0 || dpkg_deb.empty())
    GTEST_SKIP() << "cpack or dpkg-deb is missing, so no Debian package can be built here";
  const ScratchDir out;
  const fs::path package = debian_package(out);
  ASSERT_FALSE(package.empty());
  EXPECT_TRUE(package.filename().string().starts_with("korvane_" KORVANE_VERSION "_")) << package;

  const std::string listing = run_tool(dpkg_deb, {"-c", package}).output;
  EXPECT_TRUE(std::regex_search(listing, std::regex(R"(-rwxr-xr-x root/root .* \./usr/bin/korvane\n)"))) << listing;
  for (const char* file : {"man/man1/korvane\\.1\\.gz", "doc/korvane/copyright", "doc/korvane/changelog\\.gz",
                           "bash-completion/completions/korvane"})
    EXPECT_TRUE(std::regex_search(listing, std::regex(std::string(R"(-rw-r--r-- root/root .* \./usr/share/)") + file +
                                                      "\n")))
        << file << "\n" << listing;

  const std::string control = run_tool(dpkg_deb, {"-I", package, "control"}).output;
  for (const char* field : {"Package: korvane\n", "Version: " KORVANE_VERSION "\n", "Maintainer: The korvane team <",
                            "Section: utils\n", "Priority: optional\n",
                            "Description: text-mode tool that converts files in place to and from hex text\n"})
    EXPECT_NE(control.find(field), std::string::npos) << field << "\n" << control;
  // Read from the binary by dpkg-shlibdeps, so the C and C++ runtimes are there.
  EXPECT_TRUE(std::regex_search(control, std::regex(R"(\nDepends: .*libc6 \(>= [0-9.]+\).*libstdc\+\+6)")))
      << control;

  const ScratchDir unpacked;
  ASSERT_EQ(run_tool(dpkg_deb, {"-x", package, unpacked.path()}).status, 0);
  expect_documents(unpacked / "usr");
  expect_stripped(unpacked / "usr/bin/korvane");
  expect_hardened(unpacked / "usr/bin/korvane");
  expect_round_trip((unpacked / "usr/bin/korvane").string());
}

TEST(InstalledTool, LintianFindsNoErrorAndNoWarningInTheDebianPackage) {
  const std::string lintian = on_path("lintian");
  if (lintian.empty() || access(KORVANE_CPACK, X_OK) != 0 || on_path("dpkg-deb").empty())
    GTEST_SKIP() << "lintian, cpack or dpkg-deb is missing, so the package cannot be linted here";
  const ScratchDir out;
  const fs::path package = debian_package(out);
  ASSERT_FALSE(package.empty());
  const auto lint = run_tool(lintian, {"--fail-on", "error,warning", package.string()});
  EXPECT_EQ(lint.status, 0) << lint.output << lint.errors;
  EXPECT_FALSE(std::regex_search(lint.output, std::regex("(^|\n)[EW]: "))) << lint.output;
}

// `make run` on a fresh build folder configures everything but builds the
// program alone, optimised and hardened, and starts it.
TEST(InstalledTool, MakeRunBuildsTheOptimisedProgramAloneAndStartsIt) {
  const ScratchDir build;
  const fs::path tree = build / "tree";
  // Neither the make that may run this test (`make test SANITIZE=ON` puts
  // SANITIZE in the environment) nor its jobs reach this one.
  const auto run = run_korvane(
      build.path(), "\x1b", {},
      {"env", {"-u", "MAKEFLAGS", "-u", "MFLAGS", "-u", "MAKELEVEL", "-u", "SANITIZE", "-u", "KORVANE_WERROR",
               "-u", "BUILD", "-u", "CMAKE_FLAGS", "CMAKE_BUILD_PARALLEL_LEVEL=4", "make", "-C", KORVANE_SOURCE_DIR, "run", "BUILD=" + tree.string(),
               "CMAKE_FLAGS=-DCMAKE_EXPORT_COMPILE_COMMANDS=ON"}});
  ASSERT_EQ(run.status, 0) << run.output << run.errors;
  EXPECT_NE(run.output.find("F1   =  HEX CODE A FILE"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("warning:"), std::string::npos) << run.output;
  EXPECT_EQ(run.errors.find("warning:"), std::string::npos) << run.errors;

  EXPECT_EQ(access((tree / "korvane").c_str(), X_OK), 0);
  EXPECT_TRUE(fs::exists(tree / "compressed/korvane.1.gz"));
  EXPECT_EQ(test_binaries_in(tree), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(tree / "korvane_paced"));
  EXPECT_EQ(cached_build_type(tree), "Release");
  for (const auto& [file, command] : program_compile_commands(tree))
    for (const char* flag : {" -O2 ", " -DNDEBUG ", " -D_FORTIFY_SOURCE=2 ", " -fstack-protector-strong "})
      EXPECT_NE(command.find(flag), std::string::npos) << flag << " is missing for " << file << ": " << command;
}

// The sanitizer build of `make test BUILD=build-sanitize SANITIZE=ON`
// optimises too, with debug information and its assertions on.
TEST(InstalledTool, SanitizerBuildKeepsItsAssertions) {
  const ScratchDir build;
  const auto configured =
      run_tool(KORVANE_CMAKE, {"-S", KORVANE_SOURCE_DIR, "-B", build.path(), "-G", KORVANE_GENERATOR,
                               "-DKORVANE_SANITIZE=ON", "-DCMAKE_EXPORT_COMPILE_COMMANDS=ON"});
  ASSERT_EQ(configured.status, 0) << configured.output << configured.errors;
  EXPECT_EQ(cached_build_type(build.path()), "RelWithDebInfo");
  for (const auto& [file, command] : program_compile_commands(build.path())) {
    EXPECT_NE(command.find(" -fsanitize=address,undefined "), std::string::npos) << file << ": " << command;
    EXPECT_TRUE(std::regex_search(command, std::regex(" -O2 -g | -g -O2 "))) << file << ": " << command;
    EXPECT_EQ(command.find("NDEBUG"), std::string::npos) << file << ": " << command;
  }
}

// The build itself is shown by tools/check_without_gtest.sh; configuring is
// where a missing GoogleTest would stop it.
TEST(InstalledTool, WithoutGoogleTestTheProgramIsConfiguredAndTheTestsLeftOut) {
  const ScratchDir build;
  const auto configured = run_tool(KORVANE_CMAKE, {"-S", KORVANE_SOURCE_DIR, "-B", build.path(), "-G",
                                                   KORVANE_GENERATOR, "-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON"});
  ASSERT_EQ(configured.status, 0) << configured.output << configured.errors;
  EXPECT_NE(configured.output.find("GoogleTest not found: korvane builds, its tests are left out"),
            std::string::npos)
      << configured.output;
  EXPECT_TRUE(fs::exists(build / "CMakeFiles/korvane.dir"));
  EXPECT_EQ(test_binaries_in(build / "CMakeFiles"), std::vector<std::string>{});
}

TEST(InstalledTool, ManualPageHasNoRoffWarnings) {
  const std::string groff = on_path("groff");
  if (groff.empty()) GTEST_SKIP() << "groff is missing, so the manual cannot be checked here";
  const auto lint = run_tool(groff, {"-man", "-ww", "-z", kManual.string()});
  EXPECT_EQ(lint.status, 0);
  EXPECT_EQ(lint.errors, "");
}

// The options a text names: every word that begins with "-" and goes on
// with letters, and "--" alone.
std::set<std::string> options_in(const std::string& text) {
  static const std::regex option(R"((?:^|[\s(,])(--?[a-z][a-z-]*|--)(?=[\s),;]|$))");
  std::set<std::string> found;
  for (std::sregex_iterator it(text.begin(), text.end(), option), end; it != end; ++it) found.insert((*it)[1]);
  return found;
}

// --help's Options part, the manual's tagged items (a .B or .BR line
// after .TP, "\-" written as "-") and the completion's lists of options.
TEST(InstalledTool, HelpManualAndCompletionNameTheSameOptions) {
  const std::string help = help_text();
  const auto from = help.find("Options:\n");
  ASSERT_NE(from, std::string::npos) << help;
  const std::set<std::string> in_help = options_in(help.substr(from, help.find("Menu keys:") - from));
  std::string tagged;
  static const std::regex item(R"(\n\.TP\n\.BR? ([^\n]+))");
  const std::string manual = file_text(kManual);
  for (std::sregex_iterator it(manual.begin(), manual.end(), item), end; it != end; ++it)
    tagged += std::regex_replace((*it)[1].str(), std::regex(R"(\\-)"), "-") + "\n";
  std::string listed;
  static const std::regex list(R"(options=\(([^)]*)\))");
  const std::string completion = file_text(kCompletion);
  for (std::sregex_iterator it(completion.begin(), completion.end(), list), end; it != end; ++it)
    listed += (*it)[1].str() + "\n";
  const std::set<std::string> expected{"-v", "--verbose", "--strict", "--tolerant", "--", "-h", "--help", "--version"};
  EXPECT_EQ(in_help, expected);
  EXPECT_EQ(options_in(tagged), expected);
  EXPECT_EQ(options_in(listed), expected);
}

// As man shows it with MANWIDTH=80: no line wider than the terminal.
TEST(InstalledTool, ManualPageFitsEightyColumns) {
  const std::string groff = on_path("groff");
  if (groff.empty()) GTEST_SKIP() << "groff is missing, so the manual cannot be laid out here";
  const auto page = run_tool(groff, {"-man", "-Tutf8", "-P-cbou", "-rLL=80n", kManual.string()});
  ASSERT_EQ(page.status, 0) << page.errors;
  std::istringstream lines(page.output);
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    const auto characters = std::count_if(line.begin(), line.end(), [](char c) { return (c & 0xC0) != 0x80; });
    EXPECT_LE(characters, 80) << line;
  }
  EXPECT_GT(count, 100) << "the manual was not laid out";
}

TEST(InstalledTool, ManualPageNamesThisVersionAndTheErrorsAsReported) {
  const std::string manual = file_text(kManual);
  EXPECT_NE(manual.find("\n.TH KORVANE 1 "), std::string::npos);
  EXPECT_TRUE(std::regex_search(manual, std::regex("\n\\.TH KORVANE 1 [0-9-]+ \"korvane " KORVANE_VERSION "\"")));
  // Every error of the list stands with the text the report shows.
  const std::regex entry(R"(\n\.TP\n\.B ([0-9]+) ([^\n]+))");
  int entries = 0;
  for (std::sregex_iterator it(manual.begin(), manual.end(), entry), end; it != end; ++it, ++entries)
    EXPECT_EQ((*it)[2].str(), message_text(RunTimeError(std::stoi((*it)[1].str()))));
  EXPECT_EQ(entries, 18);  // 5 to 80: the errors a conversion can meet
}

}  // namespace
}  // namespace korvane::testing
