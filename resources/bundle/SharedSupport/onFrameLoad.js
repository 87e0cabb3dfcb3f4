/*
 * Quarnix page support: turns the program's published methods into methods of the page.
 *
 * The program evaluates this file after every page load (in the wizard and in the alert window),
 * then calls WISPCreateContainerMethod once per published method name and WISPCallOnLoadHandler
 * last. A call reaches the program as one alert whose text is "WISP", the method name and the
 * arguments joined by "<===>"; before the alert returns the program sets WISP.result to the
 * method's answer text, or to null when the call failed.
 *
 * A page uses:
 *   WISP.UIGetProgress()             the answer text of a method (arguments are sent as text)
 *   WISP.parse(text)                 an answer text as an object (null for null or non-JSON)
 *   WISP.query("UIGetProgress")      both at once
 *   function WISPOnLoad() { ... }    defined by the page: its start-up, called once per document
 *
 * Loading a frame of the page runs the injection again in the top document: everything here is
 * kept when it already exists, and the page's start-up is not run a second time.
 */
var WISP = (typeof WISP === "object" && WISP !== null) ? WISP : {};

(function (wisp) {
    "use strict";

    var SEPARATOR = "<===>";

    if (!("result" in wisp)) wisp.result = null;
    if (!wisp.methods) wisp.methods = [];

    // The text of one call; arguments that are no text are sent as their text form.
    function callText(name, args) {
        var parts = ["WISP", name];
        for (var i = 0; i < args.length; i++) {
            var argument = args[i] === undefined || args[i] === null ? "" : String(args[i]);
            if (argument.indexOf(SEPARATOR) !== -1)
                throw new Error("WISP." + name + ": an argument may not contain " + SEPARATOR);
            parts.push(argument);
        }
        return parts.join(SEPARATOR);
    }

    // Sends one call and answers the program's text (null when the call failed in the bridge).
    wisp.call = function (name) {
        var args = Array.prototype.slice.call(arguments, 1);
        var text = callText(name, args);
        // A stale answer must never pass for this call's answer.
        wisp.result = null;
        window.alert(text);
        var answer = wisp.result;
        wisp.result = null;
        return answer === undefined ? null : answer;
    };

    // The program's JSON writer puts a backslash before an apostrophe (which JSON does not
    // allow) and leaves control characters other than line feed and carriage return raw (which
    // JSON does not allow inside strings either). Both are made strict JSON here, walking escape
    // pairs so that an escaped backslash is never taken for the start of another pair.
    wisp.toStrictJSON = function (text) {
        return String(text)
            .replace(/\\([\s\S])/g, function (pair, escaped) { return escaped === "'" ? "'" : pair; })
            .replace(/[\u0000-\u001f]/g, function (c) { return "\\u" + ("000" + c.charCodeAt(0).toString(16)).slice(-4); });
    };

    // An answer as an object: "" (a done command) gives {}, null or a text that is no JSON
    // object gives null.
    wisp.parse = function (text) {
        if (text === null || text === undefined) return null;
        if (text === "") return {};
        try {
            var value = JSON.parse(wisp.toStrictJSON(text));
            return value !== null && typeof value === "object" ? value : null;
        } catch (e) {
            return null;
        }
    };

    wisp.query = function () {
        return wisp.parse(wisp.call.apply(null, arguments));
    };

    // True for an answer that reports a failure ({"_error":"N"} with a number) or null.
    wisp.failed = function (answer) {
        return answer === null || (typeof answer === "object" && /^[0-9]+$/.test(answer._error || ""));
    };

    wisp.createMethod = function (name) {
        if (typeof name !== "string" || name === "" || name === "call") return;
        wisp[name] = function () {
            return wisp.call.apply(null, [name].concat(Array.prototype.slice.call(arguments)));
        };
        if (wisp.methods.indexOf(name) === -1) wisp.methods.push(name);
    };
})(WISP);

function WISPCreateContainerMethod(name) {
    WISP.createMethod(name);
}

function WISPCallOnLoadHandler() {
    // One start-up per document: a frame that finishes loading later injects again.
    if (WISP.started) return;
    WISP.started = true;
    if (typeof WISPOnLoad === "function") WISPOnLoad();
}
