// tolvane-message KIND LINE...: the dialog titled "Tolvane" that tolvane-open shows when a
// link could not be opened (KIND "error") or opened with something the user must know
// (KIND "warning"). A program of its own so that the link handler never loads Qt; it is
// started only when there is something to show. Each LINE is a paragraph, shown as plain
// text; Qt gets none of the arguments.
#pragma once

namespace tolvane {

int message_main(int argc, char** argv);

}  // namespace tolvane
