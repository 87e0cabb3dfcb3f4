#include "Platform/Gtk/PageScripts.h"

namespace Platform {

const char* const kBridgeWorld = "quarnix-bridge";
const char* const kCallTag = "call:";
const char* const kDialogTag = "dialog:";
const char* const kFrameTag = "frame:";

// The two halves meet through two events on the top document: the page's half dispatches a
// request ("<kind>:<text>"), and the bridge's half answers, while that request is dispatched, with
// an event whose detail is the answer: the script to evaluate for a call, the page's answer for a
// confirm or prompt. Either world sees a text or a primitive there, never an object of the other.
//
// The bridge's half asks nothing of what the page's script can touch; a request is only data: any
// script of the page may send one, as it may call alert. An alert is a call only when its text is
// one ("WISP" alone or followed by the separator); any other is the page's dialog, even one that
// begins with the bridge word, so that it is shown as the page's dialogs are, the window's close
// request still reaching the window. Each dialog is announced right before it is opened, by the
// same function with no script of the page able to run in between. A frame's load inside the page
// is reported too, so that the program can inject again, as it does after the main frame's load.
std::string BridgeWorldScript(const std::string& token) {
    return std::string(
               "(function () {\n"
               "  'use strict';\n"
               "  var token = '") + token + "';\n"
               "  function send(request) { return window.prompt(token + request, ''); }\n"
               "  function answer(value) {\n"
               "    document.dispatchEvent(new CustomEvent('quarnix-bridge-answer', { detail: value }));\n"
               "  }\n"
               "  document.addEventListener('quarnix-bridge-request', function (event) {\n"
               "    var request = event.detail;\n"
               "    if (typeof request !== 'string') return;\n"
               "    var colon = request.indexOf(':');\n"
               "    var kind = request.slice(0, colon), text = request.slice(colon + 1);\n"
               "    var call = text === 'WISP' || text.lastIndexOf('WISP<===>', 0) === 0;\n"
               "    if (kind === 'alert' && call) return answer(send('" + kCallTag + "' + text.length + ':' + text));\n"
               "    if (kind === 'alert') { send('" + kDialogTag + "'); window.alert(text); return; }\n"
               "    if (kind === 'confirm') { send('" + kDialogTag + "'); return answer(window.confirm(text)); }\n"
               "    if (kind !== 'prompt') return;\n"
               "    var split = text.indexOf(':'), length = Number(text.slice(0, split));\n"
               "    if (split < 1 || !(length >= 0 && length <= text.length - split - 1)) return;\n"
               "    var message = text.slice(split + 1, split + 1 + length), value = text.slice(split + 1 + length);\n"
               "    send('" + kDialogTag + "');\n"
               "    answer(window.prompt(message, value));\n"
               "  }, true);\n"
               "  document.addEventListener('load', function (event) {\n"
               "    var name = event.target && event.target.tagName;\n"
               "    if (name === 'IFRAME' || name === 'FRAME') send('" + kFrameTag + "');\n"
               "  }, true);\n"
               "})();\n";
}

// Everything it uses is taken before any script of the page runs, so that a page whose script
// replaces built-ins still reaches its bridge; what the page replaces could at worst mislead its
// own calls, since nothing here is secret. Each text is converted once, as the native dialogs
// convert it, before anything is sent: a conversion that throws sends nothing.
const char* const kPageSideScript =
    "(function () {\n"
    "  'use strict';\n"
    "  var doc = document, evaluate = eval, apply = Reflect.apply, Request = CustomEvent;\n"
    "  var dispatch = EventTarget.prototype.dispatchEvent, listen = EventTarget.prototype.addEventListener;\n"
    "  var detail = Object.getOwnPropertyDescriptor(CustomEvent.prototype, 'detail').get;\n"
    "  var answer = null;\n"
    "  apply(listen, doc, ['quarnix-bridge-answer', function (event) { answer = apply(detail, event, []); }, true]);\n"
    "  function ask(request) {\n"
    "    answer = null;\n"
    "    apply(dispatch, doc, [new Request('quarnix-bridge-request', { detail: request })]);\n"
    "    var value = answer;\n"
    "    answer = null;\n"
    "    return value;\n"
    "  }\n"
    "  function text(value) { return value === undefined ? '' : `${value}`; }\n"
    "  window.alert = function (message) {\n"
    "    var script = ask('alert:' + (arguments.length === 0 ? '' : `${message}`));\n"
    "    if (typeof script === 'string' && script !== '') evaluate(script);\n"
    "  };\n"
    "  window.confirm = function (message) { return ask('confirm:' + text(message)) === true; };\n"
    "  window.prompt = function (message, value) {\n"
    "    var shown = text(message), given = text(value);\n"
    "    var answered = ask('prompt:' + shown.length + ':' + shown + given);\n"
    "    return typeof answered === 'string' ? answered : null;\n"
    "  };\n"
    "})();\n";

const char* const kFrameDialogsScript =
    "(function () {\n"
    "  if (window === window.top) return;\n"
    "  var top = window.top;\n"
    "  try { if (!top.document) return; } catch (error) { return; }\n"
    "  ['alert', 'confirm', 'prompt'].forEach(function (name) {\n"
    "    window[name] = function () { return top[name].apply(top, arguments); };\n"
    "  });\n"
    "})();\n";

}  // namespace Platform
