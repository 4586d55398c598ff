// The menu's prepared lines and its end when memory ran out for good.
#include "menu_run/menu_last_lines.hpp"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "errors/runtime_errors.hpp"
#include "host/io.hpp"
#include "host/shown_text.hpp"
#include "terminal/raw_mode.hpp"

namespace korvane {
namespace {

// What the end reaches, the process's one, as the run is.
struct LastLines {
  const ConversionSlot* slot = nullptr;
  const Conversion* prepared_for = nullptr;  // the conversion the lines below are for
  std::string left_as_it_was;  // before the exchange
  std::string holds_result;    // after it
  std::string converted;       // once the replacement is done
  volatile sig_atomic_t report_written = 0;
};
LastLines last;

// The line for the conversion under way, none when there is no such
// conversion or its lines could not be made.
std::string_view line_under_way() {
  const Conversion* conversion = last.slot ? last.slot->under_way() : nullptr;
  if (conversion == nullptr || conversion != last.prepared_for) return {};
  const Replacement* replacement = conversion->replacement ? &*conversion->replacement : nullptr;
  if (replacement && replacement->stage() == ReplacementStage::Done) return last.converted;
  return replacement && replacement->result_in_place() ? last.holds_result : last.left_as_it_was;
}

}  // namespace

void tell_last_lines_of(const ConversionSlot& slot) { last.slot = &slot; }

// The lines of the conversion before are no longer the slot's once the new
// one takes its place; a typed name may hold control bytes.
Conversion& begin_with_last_lines(ConversionSlot& slot, TargetName target_name) {
  last.prepared_for = nullptr;
  Conversion& conversion = slot.begin(std::move(target_name), WorkFilePolicy::Shared);
  const std::string memory = "korvane: " + message_text(ErrorNumber::OutOfMemory);
  const std::string name = shown_text(conversion.name.text);
  last.left_as_it_was = memory + " while " + name + " was converted; " + name + " was left as it was\n";
  last.holds_result =
      memory + " while " + name + " was replaced; " + name + " holds the complete result: do not convert it again\n";
  last.converted = memory + " after " + name + " was converted; " + name + " holds the complete result\n";
  last.prepared_for = &conversion;
  return conversion;
}

void note_report_written() { last.report_written = 1; }

void end_menu_out_of_memory(int status) {
  if (!last.report_written) {
    const ReportText report = report_text_in_place({message_id(ErrorNumber::OutOfMemory), current_call_site()});
    write_all_within(STDOUT_FILENO, report.view(), kLastWriteLimit);
  }
  leave_raw_mode_at_once();
  const std::string_view line = line_under_way();
  if (!line.empty()) write_all_within(STDERR_FILENO, line, kLastWriteLimit);
  std::_Exit(status);
}

}  // namespace korvane
