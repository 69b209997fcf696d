// Forwarding header: the diagnosis of a text that is not JSON now lives in json_diagnosis.hpp,
// the one reader of a document in storage.hpp and the kept copies in kept_copies.hpp.
#pragma once

#include "tolvane/core/json_diagnosis.hpp"
#include "tolvane/core/kept_copies.hpp"
#include "tolvane/core/storage.hpp"
