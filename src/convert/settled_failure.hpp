// What a front end caught, settled into what it tells. Every front catches
// everything a run or a conversion throws at one place and hands it here,
// in its catch block, so that none forgets to write out what the channels
// hold back first (a refused write of it is told instead of the failure
// that came later), nor the kinds of failure and their order.
#pragma once

#include <optional>
#include <source_location>

#include "convert/strict_hex.hpp"
#include "errors/runtime_errors.hpp"

namespace korvane {

struct SettledFailure {
  /// The run-time error the front ends with or tells: a raised one as it
  /// was raised, memory that ran out as 7, anything else as the
  /// unprintable error.
  RaisedError error;
  /// The strict decoder's refusal, which is told by its own words; nothing
  /// held back was written out for it, since the work file goes.
  std::optional<StrictHexFault> strict_fault;
  /// An exception that korvane neither raised nor knows: nothing is known
  /// of the state it left, and nothing held back was written out.
  bool unexpected = false;
};

/// The exception being handled, settled; only within a catch block.
SettledFailure settle_caught_failure(std::source_location where = std::source_location::current());

}  // namespace korvane
