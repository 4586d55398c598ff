// The bash completion of packaging/korvane.bash-completion in a real bash:
// its function called on command lines set up as readline sets them, and an
// interactive bash in tmux completing a name with Tab.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/korvane_process.hpp"
#include "e2e/scratch_dir.hpp"
#include "e2e/tmux_session.hpp"

namespace korvane::testing {
namespace {

namespace fs = std::filesystem;

const std::string kCompletion = KORVANE_SOURCE_DIR "/packaging/korvane.bash-completion";

// Names the shell must quote, each with bytes of its own.
const std::vector<std::string> kNames = {"my data.bin",    "it's.bin",   "a\"b.bin",        "back\\slash.bin",
                                         "-dash.bin",      "~tilde.bin", "sub dir/x y.bin", "\xC3\xA9.bin"};

// Each file holds bytes made from its own name, so a conversion that reached the wrong file would
// show in the contents.
void make_names(const ScratchDir& work) {
  fs::create_directory(work / "sub dir");
  for (const auto& name : kNames) work.write(name, "bytes of " + name);
}

// The words readline gives COMP_WORDS for `line`: split at unquoted
// blanks, each as typed, quotes and backslashes kept; "" after a blank.
std::vector<std::string> typed_words(const std::string& line) {
  // The list is never empty, so back() is valid from the first character on, and an empty line
  // gives one empty word.
  std::vector<std::string> words{""};
  char quote = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quote == 0 && c == ' ') {
      // A run of blanks opens just one new word, and a trailing blank leaves it empty as the word
      // to complete: "korvane de" gives korvane and de, while "korvane decode " gives korvane,
      // decode and "".
      if (!words.back().empty()) words.emplace_back();
      continue;
    }
    words.back() += c;
    if (quote == 0 && c == '\\' && i + 1 < line.size()) {
      words.back() += line[++i];
    } else if (quote == '"' && c == '\\' && i + 1 < line.size()) {
      // Without this an escaped quote would close the double quotes. Single quotes have no such
      // branch, as a backslash is an ordinary character there.
      words.back() += line[++i];
    } else if (quote == 0 && (c == '\'' || c == '"')) {
      quote = c;
    } else if (quote == c) {
      // Only the kind of quote that opened the stretch closes it. In 'it'\'' the second quote
      // closes, the backslash takes the third, and the fourth opens a stretch that the line leaves
      // unfinished.
      quote = 0;
    }
  }
  return words;
}

// What _korvane puts in COMPREPLY for `line`, the cursor at its end, run in
// `directory`; sorted.
std::vector<std::string> offered(const fs::path& directory, const std::string& line) {
  const std::vector<std::string> words = typed_words(line);
  // After -c the script's $0 is the completion file, $1 the line and $2 onwards its words.
  // COMP_CWORD is the index of the last word: "korvane de" passes three arguments, and 3 - 2 = 1
  // is the index of de.
  std::vector<std::string> arguments{"LC_ALL=C.UTF-8", "bash", "--norc", "--noprofile", "-c",
                                     "source \"$0\" && COMP_LINE=$1 && COMP_POINT=${#COMP_LINE} && "
                                     "COMP_WORDS=(\"${@:2}\") && COMP_CWORD=$(($# - 2)) && _korvane && "
                                     "printf '%s\\0' \"${COMPREPLY[@]}\"",
                                     kCompletion, line};
  arguments.insert(arguments.end(), words.begin(), words.end());
  const auto run = run_korvane(directory, "", {}, {"env", arguments});
  EXPECT_EQ(run.status, 0) << line << "\n" << run.errors;
  EXPECT_EQ(run.errors, "") << line;
  std::vector<std::string> replies;
  std::istringstream stream(run.output);
  // Replies end in a NUL because names hold blanks. With no reply at all printf still writes one
  // NUL, and the empty string read from it is dropped.
  for (std::string reply; std::getline(stream, reply, '\0');)
    if (!reply.empty()) replies.push_back(reply);
  std::sort(replies.begin(), replies.end());
  return replies;
}

std::vector<std::string> sorted(std::vector<std::string> words) {
  std::sort(words.begin(), words.end());
  return words;
}

TEST(BashCompletion, OffersEveryNameUnquotedAndTheOptionsOnlyBeforeTheEndOfOptions) {
  const ScratchDir work;
  make_names(work);
  // As kNames, but with the directory itself in place of the file inside it: completion goes one
  // level at a time.
  const std::vector<std::string> all_names = {"my data.bin", "it's.bin",   "a\"b.bin",  "back\\slash.bin",
                                              "-dash.bin",   "~tilde.bin", "sub dir", "\xC3\xA9.bin"};
  std::vector<std::string> names_before_end = all_names;
  // Before "--" a name with a leading dash would read as an option, so it is expected with "./" in
  // front; after "--" it is expected bare.
  std::replace(names_before_end.begin(), names_before_end.end(), std::string("-dash.bin"),
               std::string("./-dash.bin"));
  std::vector<std::string> decode_line = {"-v", "--verbose", "--strict", "--tolerant", "-h", "--help", "--"};
  decode_line.insert(decode_line.end(), names_before_end.begin(), names_before_end.end());

  // An empty list says that nothing may be offered: encode has neither --strict nor --tolerant,
  // and nothing follows --version.
  const std::map<std::string, std::vector<std::string>> expected = {
      {"korvane ", {"encode", "decode", "-h", "--help", "--version"}},
      {"korvane de", {"decode"}},
      {"korvane decode ", decode_line},
      {"korvane decode --s", {"--strict"}},
      {"korvane encode --s", {}},
      {"korvane encode --t", {}},
      {"korvane decode -v -- ", all_names},
      {"korvane decode -- -", {"-dash.bin"}},
      {"korvane encode -d", {"./-dash.bin"}},
      {"korvane encode my", {"my data.bin"}},
      {"korvane encode my\\ d", {"my data.bin"}},
      {"korvane encode \"my d", {"my data.bin"}},
      {"korvane encode 'my d", {"my data.bin"}},
      {"korvane encode it\\'", {"it's.bin"}},
      {"korvane encode 'it'\\''", {"it's.bin"}},
      {"korvane encode a\\\"", {"a\"b.bin"}},
      {"korvane encode \"a\\\"", {"a\"b.bin"}},
      {"korvane encode back\\\\", {"back\\slash.bin"}},
      {"korvane encode \\~", {"~tilde.bin"}},
      {"korvane encode ~t", {"~tilde.bin"}},
      {"korvane encode sub\\ dir/", {"sub dir/x y.bin"}},
      {"korvane encode \"sub dir/x", {"sub dir/x y.bin"}},
      {"korvane encode \xC3\xA9", {"\xC3\xA9.bin"}},
      {"korvane --version ", {}},
  };
  for (const auto& [line, replies] : expected) EXPECT_EQ(offered(work.path(), line), sorted(replies)) << line;
}

// An interactive bash in tmux with the completion loaded and korvane on
// its PATH, in `directory`.
class CompletingShell {
 public:
  explicit CompletingShell(const fs::path& directory)
      : session_(directory, {.columns = 80, .rows = 25, .binary = shell_command()}) {}
  TmuxSession& session() { return session_; }

 private:
  std::string shell_command() {
    // The fixed prompt is what the test waits for on the screen, and without HISTFILE the shell
    // saves no history when it exits.
    books_.write("rc", "PS1='$ '\nunset HISTFILE\nPATH='" + fs::path(KORVANE_BINARY).parent_path().string() +
                           "':$PATH\nsource '" + kCompletion + "'\n");
    // An empty INPUTRC and --noprofile keep the host's own key bindings and profile from changing
    // what Tab does.
    return "env INPUTRC=/dev/null LC_ALL=C.UTF-8 bash --rcfile '" + (books_ / "rc").string() + "' --noprofile -i";
  }
  ScratchDir books_;  // made before the session, which reads it
  TmuxSession session_;
};

TEST(BashCompletion, TabCompletesAQuotedNameThatTheLineThenConverts) {
  if (!tmux_available()) GTEST_SKIP() << "tmux is missing";
  const ScratchDir work;
  make_names(work);
  // The length is given because the bytes include a NUL, at which a plain literal would end.
  work.write("my data.bin", std::string("\x01\xAB\x00\xFF", 4));
  // The snapshot is taken before the shell starts and differs from the expected end in one entry,
  // so the last comparison also catches a change to another file.
  auto contents = work.contents();
  contents["my data.bin"] = "01AB00FF\r\n";

  CompletingShell shell(work.path());
  TmuxSession& session = shell.session();
  // Keys are sent only once the prompt stands. Rows count from 1 here, while screen() is indexed
  // from 0.
  ASSERT_TRUE(session.wait_for([](const Screen& screen) { return row_is(screen, 1, "$ "); })) << session.screen()[0];
  session.type("korvane encode my");
  session.send_keys({"Tab"});
  // One name alone begins with "my", so a single Tab completes it, its blank escaped to keep it
  // one argument.
  ASSERT_TRUE(session.wait_for([](const Screen& screen) { return row_is(screen, 1, "$ korvane encode my\\ data.bin"); }))
      << session.screen()[0];
  session.send_keys({"Enter"});
  // A new prompt on the very next row means that the command has ended and printed nothing, so the
  // files can be read.
  ASSERT_TRUE(session.wait_for([](const Screen& screen) { return row_is(screen, 2, "$ "); }))
      << session.screen()[1];
  EXPECT_EQ(work.contents(), contents);
}

}  // namespace
}  // namespace korvane::testing
