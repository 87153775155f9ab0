/*
 * Replaces the characters of a device number that one use cannot take with "_", for two uses: one
 * folder level and field 1 of a record line. UnfitForFolderName is the shared test, widened by "$"
 * for what the operator may type. The record field replaces only "$" and control bytes, so "/" or
 * ":" stay in it.
 */
#include "records/device_number.h"

namespace records {

namespace {

bool IsControl(char c) {
    // The cast keeps bytes of 0x80 and up, which are negative as char, from counting as control,
    // so UTF-8 letters pass.
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
}

}  // namespace

bool UnfitForFolderName(char c) {
    switch (c) {
        case '\\':
        case '/':
        case ':':
        case '*':
        case '?':
        case '"':
        case '<':
        case '>':
        case '|':
            return true;
        default:
            return IsControl(c);
    }
}

bool UnfitForDeviceNumber(char c) {
    return c == '$' || UnfitForFolderName(c);
}

std::string DeviceNumberFolderLevel(std::string_view number) {
    // Only an exact "." or ".." is replaced whole, giving "_" or "__"; "..a" has no unfit
    // character and stays as it is.
    if (number == "." || number == "..") return std::string(number.size(), '_');
    std::string level(number);
    for (char& c : level)
        if (UnfitForFolderName(c)) c = '_';
    return level;
}

std::string DeviceNumberRecordField(std::string_view number) {
    std::string field(number);
    for (char& c : field)
        if (c == '$' || IsControl(c)) c = '_';
    return field;
}

}  // namespace records
