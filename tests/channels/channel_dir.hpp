// A scratch start directory for channel tests: the run's channel table is
// made on it (its records reach as far as the menu's unless a test asks
// for another reach; it has the devices a test lends it), and every
// channel still open is closed before the files go.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "channels/channel_close.hpp"
#include "channels/channel_open.hpp"
#include "channels/channel_table.hpp"
#include "channels/field_variables.hpp"
#include "channels/line_output.hpp"
#include "channels/records.hpp"
#include "errors/runtime_errors.hpp"
#include "names/start_directory_fixture.hpp"

namespace korvane::testing {

class ChannelDir : public StartDirectory {
 public:
  explicit ChannelDir(RecordReach reach = kMenuRecordReach, ChannelDevices* devices = nullptr)
      : table_(path().string(), reach, devices) {}
  ~ChannelDir() {
    try {
      close_all_channels();
    } catch (const RaisedError& error) {
      ADD_FAILURE() << "closing the channels raised " << error.id;
    }
  }

  std::size_t size_of(const std::string& name) const {
    struct stat status {};
    stat((*this / name).c_str(), &status);
    return std::size_t(status.st_size);
  }

 private:
  ChannelTable table_;
};

}  // namespace korvane::testing
