/*
 * Opens the board key once per object, creating it when missing, then reads each named value
 * afresh from its system subkey and falls back to the caller's default.
 */
#include "records/system_values.h"

#include "link/board_key.h"

namespace records {

SystemValues::SystemValues(const platform::Registry& registry)
    : key_(platform::RegistryKey::OpenOrCreate(registry, board::kBoardKey)) {}

std::string SystemValues::Read(const char* name, const char* defaultValue) const {
    return key_.ReadString(board::kSystemSubkey, name, defaultValue);
}

std::string SystemValues::StationNumber() const {
    return Read("W_Зав.№", "00000000");
}

}  // namespace records
