#pragma once

// Import of a tableplus connection list (an XML property list) into connection records owned by
// the caller; passwords in the list are never read.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "tw/core/connection.hpp"
#include "tw/foreign_import/plist.hpp"

namespace tw::foreign_import {

// The connections of a tableplus connection list. Never fails: what cannot be read or mapped
// is left out. Passwords are never read.
std::vector<ConnectionConfig> import_tableplus_plist_xml(std::string_view xml);

using ConnectionEntry = std::map<std::string, std::string, std::less<>>;
// Appends, for each dictionary with a "Driver" key found in `value`, its text entries. These are
// copies of every text, a password among them; the import itself copies only what it maps.
void collect_connection_dicts(const PlistValue& value, std::vector<ConnectionEntry>& out);

}  // namespace tw::foreign_import
