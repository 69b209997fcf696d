// Asking the user where a link opens: tolvane-open starts the chooser tolvane-choose from its
// own folder, hands it the request on its standard input, waits for the one line it answers
// on its standard output and collects the process. The chooser is a Qt program of its own so
// that tolvane-open never loads Qt; it takes its window's activation token (XDG_ACTIVATION_TOKEN,
// DESKTOP_STARTUP_ID) from the environment it inherits. No Qt here.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "tolvane/core/choice.hpp"

namespace tolvane {

// The chooser, in the same folder as tolvane-open.
inline constexpr const char* CHOOSER_PROGRAM = "tolvane-choose";

// The user's answer to the request `make_request` makes, as the chooser in `folder` gives it;
// an answer that opens nothing (Escape, the window closed) is an answer too
// (ChoiceAnswer::Open::nothing). The request is made once the chooser has been started, so
// that what goes into it is worked out while the chooser starts; `make_request` is not called
// when it cannot start. None, with `problem` saying why, when the chooser could not be started,
// did not take its request within a minute, ended other than by exiting with status 0 (a
// crash, no display, a request it could not read) or wrote no valid answer: the caller then
// does what it did before there was a chooser. Waits as long as the user takes. Blocks
// SIGPIPE in the calling thread meanwhile (a chooser may end without reading its request) and
// leaves no descriptor and no process behind.
std::optional<ChoiceAnswer> ask_where_to_open(const std::filesystem::path& folder,
                                              const std::function<ChoiceRequest()>& make_request,
                                              std::string& problem);

}  // namespace tolvane
