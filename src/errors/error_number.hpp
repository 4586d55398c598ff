// The numbered run-time errors, by name. Every failure in korvane raises
// one of these; the number is what the report's message and the scripts
// that read the exit report know it by.
#pragma once

#include <cstdint>

namespace korvane {

enum class ErrorNumber : std::uint8_t {
  IllegalFunctionCall = 5,
  OutOfMemory = 7,
  TypeMismatch = 13,
  OutOfStringSpace = 14,
  DeviceTimeout = 24,
  DeviceFault = 25,
  OutOfPaper = 27,
  FieldOverflow = 50,
  BadFileNameOrNumber = 52,
  FileNotFound = 53,
  BadFileMode = 54,
  FileAlreadyOpen = 55,
  DeviceIoError = 57,
  FileAlreadyExists = 58,
  DiskFull = 61,
  InputPastEndOfFile = 62,
  BadRecordNumber = 63,
  BadFileName = 64,
  TooManyFiles = 67,
  DeviceUnavailable = 68,
  PermissionDenied = 70,
  DiskNotReady = 71,
  DiskMediaError = 72,
  RenameAcrossDisks = 74,
  PathFileAccessError = 75,
  PathNotFound = 76,
  FeatureRemoved = 80,
  // What a failure korvane knows no number for is told as.
  UnprintableError = 255,
};

}  // namespace korvane
