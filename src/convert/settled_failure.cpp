// The one place a caught exception becomes a failure a front end tells.
#include "convert/settled_failure.hpp"

#include <exception>
#include <new>

#include "channels/write_behind.hpp"

namespace korvane {

SettledFailure settle_caught_failure(std::source_location where) {
  try {
    throw;
  } catch (const StrictHexFault& fault) {
    return {caught_failure(where), fault, false};
  } catch (const RaisedError&) {
    return {write_out_held_back(caught_failure(where)), std::nullopt, false};
  } catch (const std::bad_alloc&) {
    return {write_out_held_back(caught_failure(where)), std::nullopt, false};
  } catch (...) {
    // Nothing is known of what it left, held-back bytes among it.
    return {caught_failure(where), std::nullopt, true};
  }
}

}  // namespace korvane
