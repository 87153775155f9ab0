#pragma once

#include <string>
#include <string_view>

namespace records {

// A character that cannot stand in one folder name: "\", "/", ":", "*", "?", the
// double quote, "<", ">", "|" and the control characters.
bool UnfitForFolderName(char c);
// A character that the operator may not type into a device number: those unfit
// for a folder name and "$", which separates the fields of a record line.
bool UnfitForDeviceNumber(char c);

// The device number as one folder level: "_" for every character unfit for a
// folder name, and for each dot of a number that is "." or "..", so that the
// number never becomes a path or another level.
std::string DeviceNumberFolderLevel(std::string_view number);

// The device number as field 1 of a record line: "_" for "$", which separates
// the fields, and for control characters, which would end the line.
std::string DeviceNumberRecordField(std::string_view number);

}  // namespace records
