#pragma once
// A diagnostics socket for the web view helper: with ZARNET_WEBVIEW_PROBE set
// to a folder, the helper listens on <folder>/zarnet-webview-<pid>.sock and
// runs each line it receives as JavaScript in the page, answering with one
// line of JSON: {"ok":true,"value":<result>} or {"ok":false,"error":"..."}.
// The editor's benchmark reads the page's own frame counter through it and
// moves its controls as a user would. Without the variable nothing listens.
// The socket is made readable and writable by its owner only; whoever can
// set a program's environment can run code in it anyway.

#include <functional>
#include <string>

namespace bm::probe
{

/** Evaluates a script and calls `reply` once with the JSON answer line. */
using Evaluator = std::function<void (const std::string& script, std::function<void (const std::string&)> reply)>;

/** Starts listening when the environment asks for it; false when it does not
    or the socket cannot be made (then nothing listens). */
bool start (Evaluator evaluate);

/** Closes the socket and removes its file. */
void stop();

}  // namespace bm::probe
