// Whether a window can be opened at all, asked before Qt is started.
#pragma once

#include <string>

namespace tolvane {

// Qt aborts (and dumps core) when its platform cannot start. This asks the same
// question first and, when the answer is no, says why in one sentence.
bool display_available(std::string& reason);

}  // namespace tolvane
