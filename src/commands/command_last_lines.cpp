// The prepared lines and the command's terminate handler.
#include "commands/command_last_lines.hpp"

#include <signal.h>
#include <unistd.h>

#include <exception>
#include <vector>

#include "errors/runtime_errors.hpp"
#include "host/ending_signals.hpp"
#include "host/io.hpp"
#include "host/shown_text.hpp"

namespace korvane {
namespace {

constexpr int kFailureStatus = 1;

// How far a file got, as its line tells it.
enum class Reached { Unchanged, Exchanged, Converted, kCount };

Reached reached(const Replacement& replacement) {
  if (replacement.stage() == ReplacementStage::Done) return Reached::Converted;
  return replacement.result_in_place() ? Reached::Exchanged : Reached::Unchanged;
}

constexpr std::size_t kNoFile = std::size_t(-1);

// Lines one after the other in one text, each found by where it ends. Empty
// until lines are added: nothing may allocate before main.
struct Lines {
  std::string text;
  std::vector<std::size_t> ends;

  void add(const std::string& line) {
    text += line;
    ends.push_back(text.size());
  }
  // Lines `first` up to `end`, in one piece.
  std::string_view range(std::size_t first, std::size_t end) const {
    const std::size_t start = first == 0 ? 0 : ends[first - 1];
    const std::size_t stop = end == 0 ? 0 : ends[end - 1];
    return std::string_view(text).substr(start, stop - start);
  }
};

// What the handler reaches, the process's one: a command converts one file
// at a time. The command writes it between its steps; the handler only
// reads it.
struct LastLines {
  ErrorWordsText memory_alone;  // "korvane: Out of memory (7)", for a failure before any file
  Lines reached;                // each file's line for each of Reached, file after file
  Lines untouched;              // each file's line as a file not begun
  std::size_t files = 0;
  std::size_t under_way = kNoFile;
  const std::optional<Conversion>* conversion = nullptr;  // the file's under way, while it lives
  Reached ended_at = Reached::Unchanged;  // once it is gone
  volatile sig_atomic_t entered = 0;
};
LastLines last;

Reached reached_under_way() {
  if (last.conversion == nullptr) return last.ended_at;
  const std::optional<Conversion>& conversion = *last.conversion;
  return conversion && conversion->replacement ? reached(*conversion->replacement) : Reached::Unchanged;
}

void write_line(std::string_view bytes) { write_all_within(STDERR_FILENO, bytes, kLastWriteLimit); }

[[noreturn]] void end_on_terminate() { end_command_out_of_memory(); }

}  // namespace

void end_command_through_last_lines() {
  last.memory_alone.append("korvane: ");
  last.memory_alone.append(error_words_in_place(message_id(ErrorNumber::OutOfMemory)).view());
  last.memory_alone.append("\n");
  std::set_terminate(end_on_terminate);
}

void prepare_last_lines(std::span<const std::string> files) {
  const std::string memory = "; " + error_words(message_id(ErrorNumber::OutOfMemory)) + "\n";
  Lines reached;
  Lines untouched;
  for (const std::string& file : files) {
    const std::string name = "korvane: " + shown_text(file) + ": ";
    reached.add(name + "left unchanged: memory ran out" + memory);
    reached.add(name + "already converted: do not run it again: memory ran out before its replacement was complete" +
                memory);
    reached.add(name + "converted: memory ran out after its conversion" + memory);
    untouched.add(name + "left unchanged: memory ran out before its turn" + memory);
  }
  last.reached = std::move(reached);
  last.untouched = std::move(untouched);
  last.files = files.size();
}

FileUnderWay::FileUnderWay(std::size_t index, const std::optional<Conversion>& conversion) {
  last.ended_at = Reached::Unchanged;
  last.conversion = &conversion;
  last.under_way = index;
}

FileUnderWay::~FileUnderWay() {
  last.ended_at = reached_under_way();
  last.conversion = nullptr;
}

void end_command_out_of_memory() {
  if (last.entered) _exit(kFailureStatus);
  last.entered = 1;
  remove_noted_file_now();
  if (last.under_way == kNoFile || last.under_way >= last.files) {
    write_line(last.memory_alone.view());
  } else {
    const std::size_t line = last.under_way * std::size_t(Reached::kCount) + std::size_t(reached_under_way());
    write_line(last.reached.range(line, line + 1));
    write_line(last.untouched.range(last.under_way + 1, last.files));
  }
  _exit(kFailureStatus);
}

}  // namespace korvane
