// A folder read again against the offload record: each copy the record
// holds there compared with the content its ingest confirmed.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "ascmhl/check.h"
#include "offload/offload_record.h"

namespace tarnlow::offload {

// known: the record's copies under folder, by their paths. Files whose
// relative path is in checked already (by the folder's ASC MHL history) are
// passed over. With list_unrecorded, the folder's other files are listed as
// kUnrecorded (the "ascmhl" folder and temporary copies aside). In path
// order.
std::vector<ascmhl::FileCheck> check_record(const std::filesystem::path& folder,
                                            const std::unordered_map<std::string, KnownCopy>& known,
                                            const std::set<std::string>& checked,
                                            bool list_unrecorded);

}  // namespace tarnlow::offload
