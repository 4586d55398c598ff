// Random channels: one record of record_length bytes at a time by its
// number, counted from 1, into and out of the record buffer that the bound
// fields are windows onto. CachedChannel::read_records and write_records
// (channel_table.hpp), the bulk forms, are defined here too.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <source_location>

#include "channels/channel_table.hpp"
#include "channels/field_variables.hpp"

namespace korvane {

/// Binds the fields, in order, to the record buffer of Random channel
/// `number`; more than its record length raises 50.
void bind_field(int number, std::initializer_list<FieldBinding> fields,
                std::source_location where = std::source_location::current());

/// Record numbers beyond the largest of the table in use raise 63, as 0 and
/// negative ones do, before the channel is looked up.
void read_record(int number, std::int64_t record, std::source_location where = std::source_location::current());
void write_record(int number, std::int64_t record, std::source_location where = std::source_location::current());

/// Whether the channel's last record transfer was a read that came back short.
bool read_came_short(const Channel& channel);

}  // namespace korvane
