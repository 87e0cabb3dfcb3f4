// The scripts a window injects into its page's frames at document start, and the texts its bridge
// sends to the window.
//
// The bridge has two halves. The page's half runs in the top frame's own script world: it stands
// in for window.alert, confirm and prompt, converts their arguments to text once, and hands each
// call to the bridge's half as a DOM event; it holds nothing secret. The bridge's half runs in a
// script world of its own (kBridgeWorld), which no script of the page can reach: its own global
// object, its own built-ins, its own view of the DOM. Only it holds the window's token, and only it
// sends prompts carrying the token, so nothing a page does to its built-ins can read the token or
// come between an announcement and the dialog it announces.
#pragma once

#include <string>

namespace Platform {

// The name of the bridge's own script world.
extern const char* const kBridgeWorld;

// What follows the token in a prompt of the bridge's half: a bridge call ("call:<length>:<text>",
// the length in UTF-16 units), the announcement of the page's dialog that comes next, a frame of
// the page that finished loading.
extern const char* const kCallTag;    // "call:"
extern const char* const kDialogTag;  // "dialog:"
extern const char* const kFrameTag;   // "frame:"

// The bridge's half, for the top frame in kBridgeWorld; token begins each of its prompts (letters,
// digits, "-" and ":" only).
std::string BridgeWorldScript(const std::string& token);

// The page's half, for the top frame in the page's own world.
extern const char* const kPageSideScript;

// For every frame in the page's own world: a subframe of the top frame's origin opens its dialogs
// through the top frame's page half. A frame of another origin cannot reach it (and is left
// alone).
extern const char* const kFrameDialogsScript;

}  // namespace Platform
