/*
 * Orvex update wizard. The program's support script gives WISP (its published methods) and
 * calls WISPOnLoad once the page is loaded; the page then drives the whole update:
 * preparation, the welcome page with what was found, the checks before the install (running
 * applications, disk space, other installers), the install with its progress, and the summary.
 * The program sends nothing by itself: everything it knows is asked for, long work by polling.
 */
"use strict";

var Wizard = (function () {
    var POLL_MS = 150;
    var LANGUAGES = { en: "en_US", fr: "fr_FR", de: "de_DE" };  // those main.xml has

    // Used when main.xml lacks a text (the page's own texts also stand in its markup).
    var ENGLISH = {
        wizWindowTitle: "[productName] Update",
        wizWindowTitleNoProduct: "Orvex Update",
        wizPageWelcome: "Introduction",
        wizPageChecks: "Checks",
        wizPageInstall: "Installation",
        wizPageResults: "Summary",
        wizWelcomeTitle: "Welcome to the [productName] update",
        wizWelcomeTitleNoProduct: "Welcome to the Orvex update",
        wizWelcomeLead: "The updates below are ready to be installed on this computer.",
        wizWelcomeLeadNone: "This computer needs none of the updates in this package.",
        wizInstallingStart: "Starting the installation…",
        wizInstallingWhat: "Installing [name]…",
        wizPercent: "[percent] % complete",
        wizResultOkTitle: "The update was installed",
        wizResultOkLead: "Everything listed below is installed and ready to use.",
        wizResultFailTitle: "The update could not be installed",
        wizResultFailLead: "Some updates could not be installed. The product was left as it was for those.",
        wizResultNoneTitle: "Nothing was installed",
        wizResultNoneLead: "The update was stopped before anything was installed.",
        wizBlockedWindowTitle: "Quit [names]",
        wizErrorBridge: "The wizard could not reach the installer program.",
        wizErrorAdmin: "Installing this update needs administrator rights.",
        wizErrorPrepare: "The updates could not be prepared for this computer. Nothing was installed.",
        wizDiskFallback: "The update needs [spaceReq] MB of free space on “[volume]”.",
        wizLockedFallback: "Another installer is running on this computer.",
        wizButtonInstall: "Install",
        wizButtonCancel: "Cancel",
        wizButtonQuit: "Quit",
        wizButtonRetry: "Try Again",
        wizButtonContinue: "Continue",
        wizButtonFinish: "Finish",
        wizButtonClose: "Close",
        wizQuitTitle: "Quit the update?",
        wizQuitBody: "Nothing has been installed yet. You can run this update again at any time.",
        wizQuitStay: "Continue Update",
        wizQuitLeave: "Quit"
    };

    var texts = {};
    var productName = "";
    var step = "";
    var primaryAction = null;
    var cancelAction = null;
    var lockHeld = false;

    function $(id) { return document.getElementById(id); }

    function text(key, values) {
        var result = texts[key] !== undefined ? texts[key] : (ENGLISH[key] !== undefined ? ENGLISH[key] : key);
        for (var name in values || {}) result = result.split("[" + name + "]").join(values[name]);
        return result;
    }

    // ---- the program ------------------------------------------------------------------------

    function query(name) {
        return WISP.parse(WISP.call.apply(null, arguments));
    }

    // A status or result map: code to display text; {} when the program has none.
    function map(name) {
        var answer = query(name);
        return answer === null || WISP.failed(answer) ? {} : answer;
    }

    function poll(ask, isDone, then) {
        var failures = 0;
        (function again() {
            var answer = ask();
            if (answer === null && ++failures > 20) return fail(text("wizErrorBridge"));
            if (answer !== null && isDone(answer)) return then(answer);
            window.setTimeout(again, POLL_MS);
        })();
    }

    // ---- the page's frame -------------------------------------------------------------------

    function applyTexts() {
        var nodes = document.querySelectorAll("[data-text]");
        for (var i = 0; i < nodes.length; i++) {
            var key = nodes[i].getAttribute("data-text");
            if (texts[key] !== undefined) nodes[i].textContent = texts[key];
        }
    }

    function loadTexts(language) {
        var family = LANGUAGES[(language || "").slice(0, 2)];
        var tried = [language, family, "en_US"];
        for (var i = 0; i < tried.length; i++) {
            if (!tried[i]) continue;
            var answer = query("GetStringsForLanguage", tried[i]);
            if (answer !== null && !WISP.failed(answer)) {
                texts = answer;
                document.documentElement.lang = tried[i].slice(0, 2);
                return;
            }
        }
    }

    function windowTitle(pageText) {
        var base = productName ? text("wizWindowTitle", { productName: productName }) : text("wizWindowTitleNoProduct");
        WISP.UISetWindowTitle(base + " – " + pageText);
    }

    var STEPS = ["welcome", "checks", "install", "results"];
    var PAGE_KEYS = { welcome: "wizPageWelcome", checks: "wizPageChecks", install: "wizPageInstall", results: "wizPageResults" };

    function showPage(id, stepName) {
        var pages = document.querySelectorAll(".page");
        for (var i = 0; i < pages.length; i++) pages[i].classList.toggle("shown", pages[i].id === "page-" + id);
        var reached = STEPS.indexOf(stepName);
        for (var s = 0; s < STEPS.length; s++) {
            var item = $("step-" + STEPS[s]);
            item.classList.toggle("done", s < reached || (stepName === "results" && s === reached));
            item.classList.toggle("current", s === reached && stepName !== "results");
        }
        if (stepName === "results") $("step-results").classList.add("current");
        step = id;
        windowTitle(text(PAGE_KEYS[stepName]));
    }

    function setButton(button, label, action) {
        button.hidden = !label;
        button.disabled = false;
        button.textContent = label || "";
        return label ? action : null;
    }

    function buttons(primaryLabel, primary, cancelLabel, cancel) {
        primaryAction = setButton($("button-primary"), primaryLabel, primary);
        cancelAction = setButton($("button-cancel"), cancelLabel, cancel);
    }

    function fillList(list, entries, withCode) {
        list.textContent = "";
        var codes = Object.keys(entries).sort(function (a, b) { return entries[a].localeCompare(entries[b]); });
        codes.forEach(function (code) {
            var item = document.createElement("li");
            item.textContent = entries[code];
            if (withCode) {
                var small = document.createElement("span");
                small.className = "code";
                small.textContent = code;
                item.appendChild(small);
            }
            list.appendChild(item);
        });
        return codes.length;
    }

    function fillOther(cardId, listId, entries) {
        var count = fillList($(listId), entries, false);
        $(cardId).hidden = count === 0;
        $(cardId).querySelector(".count").textContent = String(count);
    }

    function fail(message) {
        $("error-message").textContent = message;
        showPage("error", step === "installing" ? "install" : "welcome");
        windowTitle(text("wizErrorTitle"));
        buttons(text("wizButtonQuit"), function () { WISP.UIExitDialog("error"); }, "", null);
    }

    // ---- the road ---------------------------------------------------------------------------

    function start() {
        var properties = query("GetDefaultProperties") || {};
        loadTexts(properties.defaultLanguage);
        applyTexts();
        WISP.UIResizeWindow("760", "520");
        showPage("preparing", "welcome");
        buttons("", null, "", null);
        WISP.UIShowWindow("1");

        var rights = query("UIGetInitialErrors");
        if (rights !== null && rights._error === "0") return fail(text("wizErrorAdmin"));
        // Shown anew during the install (or after it): no second preparation, no second install.
        if (installStarted()) {
            productName = properties.productName || "";
            return followInstall(false);
        }

        WISP.UIStartPayloadInitialize();
        // "9999" while the preparation runs; "DONE" when it is over, an error name when it failed.
        poll(function () { return query("UIGetPayloadProgress"); },
             function (answer) { return answer._error !== "9999"; },
             function (answer) { return answer._error === "DONE" ? welcome() : fail(text("wizErrorPrepare")); });
    }

    function welcome() {
        var properties = query("GetDefaultProperties") || {};
        productName = properties.productName || "";
        if (installStarted()) return followInstall(false);
        var updates = map("UIGetUpdatesStatusMap");
        var count = fillList($("updates-list"), updates, true);
        fillOther("already-card", "already-list", map("UIGetAlreadyUpdatedStatusMap"));
        fillOther("superseded-card", "superseded-list", map("UIGetHigherUpdateDetectedStatusMap"));
        fillOther("notapplicable-card", "notapplicable-list", map("UIGetParentNotInstalledUpdatesStatusMap"));

        $("welcome-title").textContent = productName ? text("wizWelcomeTitle", { productName: productName })
                                                     : text("wizWelcomeTitleNoProduct");
        $("welcome-lead").textContent = text(count ? "wizWelcomeLead" : "wizWelcomeLeadNone");
        $("updates-card").hidden = count === 0;
        $("nothing-to-install").hidden = count !== 0;
        showPage("welcome", "welcome");
        if (count) buttons(text("wizButtonInstall"), checks, text("wizButtonCancel"), confirmQuit);
        else buttons(text("wizButtonClose"), function () { WISP.UIExitDialog("nothing"); }, "", null);
    }

    // The quit question is a page of its own in the program's alert window; its answer comes
    // back as the alert's exit text.
    function confirmQuit() {
        var answer = query("UIShowModalAlert", QuitAlert.html(text));
        if (answer !== null && answer.returnValue === "quit") {
            buttons("", null, "", null);
            WISP.UIExitDialog("cancelled");
        }
    }

    function names(list) {
        return (list || "").split("<br>").map(function (name) { return name.trim(); })
                           .filter(function (name) { return name !== ""; });
    }

    function checks() {
        showPage("checking", "checks");
        buttons("", null, "", null);
        window.setTimeout(function () {
            var conflicts = query("GetConflictingProcessList");
            var blocking = conflicts && !WISP.failed(conflicts) ? names(conflicts._blockProcList) : [];
            var warning = conflicts && !WISP.failed(conflicts) ? names(conflicts._warnProcList) : [];
            if (blocking.length || warning.length) return showConflicts(blocking, warning);
            diskAndLock();
        }, 0);
    }

    function showConflicts(blocking, warning) {
        var toList = function (list) {
            var entries = {};
            list.forEach(function (name, i) { entries[i] = name; });
            return entries;
        };
        fillList($("blocking-list"), toList(blocking), false);
        fillList($("warning-list"), toList(warning), false);
        $("blocking-list").hidden = blocking.length === 0;
        $("warning-block").hidden = warning.length === 0;
        showPage("blocked", "checks");
        // The title says what the install waits for, also in the task bar while the user is in
        // the application to quit.
        if (blocking.length) windowTitle(text("wizBlockedWindowTitle", { names: blocking.join(", ") }));
        if (blocking.length) buttons(text("wizButtonRetry"), checks, text("wizButtonCancel"), confirmQuit);
        else buttons(text("wizButtonContinue"), diskAndLock, text("wizButtonCancel"), confirmQuit);
    }

    function diskAndLock() {
        var space = query("CheckForDiskSpace");
        if (space !== null && space._error === "kNotEnoughDiskSpace") {
            var values = { spaceReq: space.spaceReq, volume: space.volume };
            $("disk-message").textContent = texts.locnotEnoughDiskSpaceBody !== undefined
                ? text("locnotEnoughDiskSpaceBody", values) : text("wizDiskFallback", values);
            showPage("diskspace", "checks");
            return buttons(text("wizButtonRetry"), checks, text("wizButtonCancel"), confirmQuit);
        }
        if (!lockHeld) {
            var lock = query("AcquireSetupLock");
            lockHeld = lock !== null && lock.setupLocked === "1";
            if (!lockHeld) {
                $("locked-message").textContent = texts.locSetupRunningBody !== undefined
                    ? text("locSetupRunningBody", { productName: productName }) : text("wizLockedFallback");
                showPage("locked", "checks");
                return buttons(text("wizButtonRetry"), diskAndLock, text("wizButtonCancel"), confirmQuit);
            }
        }
        followInstall(true);
    }

    // The install's progress says whether this run has started it: it names the update at work
    // from the start, and reads 100 once the install is over.
    function installStarted() {
        var progress = query("UIGetProgress");
        var shown = progress && progress.Progress;
        return !!shown && (Number(shown.percentage) > 0 || !!shown.curPayload);
    }

    // The installation step: the install starts here, or goes on from before the page was shown.
    function followInstall(starting) {
        $("installing-what").textContent = text("wizInstallingStart");
        $("progress-bar").style.width = "0%";
        $("progress-text").textContent = text("wizPercent", { percent: "0" });
        showPage("installing", "install");
        WISP.UISetCloseBoxEnabled("0");
        // Cancelling now is the program's question: it may let the install go on.
        buttons("", null, text("wizButtonCancel"), function () { WISP.UICancelUpdate("1"); });
        if (starting) WISP.UIStartInstall("1");
        poll(function () {
            var progress = query("UIGetProgress");
            if (progress && progress.Progress) showProgress(progress.Progress);
            return progress;
        }, function (progress) {
            return progress.Progress !== undefined && Number(progress.Progress.percentage) >= 100;
        }, results);
    }

    function showProgress(progress) {
        var percent = Math.max(0, Math.min(100, Number(progress.percentage) || 0));
        $("progress-bar").style.width = percent + "%";
        $("progress-text").textContent = text("wizPercent", { percent: String(percent) });
        if (progress.curPayload) $("installing-what").textContent = text("wizInstallingWhat", { name: progress.curPayload });
    }

    function results() {
        WISP.UISetCloseBoxEnabled("1");
        var succeeded = map("UIGetSuccessPayloadsMap");
        var failed = map("UIGetFailedPayloadsMap");
        var okCount = fillList($("succeeded-list"), succeeded, false);
        var failCount = fillList($("failed-list"), failed, false);
        $("succeeded-card").hidden = okCount === 0;
        $("failed-card").hidden = failCount === 0;
        var outcome = failCount ? "Fail" : (okCount ? "Ok" : "None");
        $("result-badge").className = "badge " + { Fail: "bad", Ok: "ok", None: "none" }[outcome];
        $("result-title").textContent = text("wizResult" + outcome + "Title");
        $("result-lead").textContent = text("wizResult" + outcome + "Lead");
        showPage("results", "results");
        buttons(text("wizButtonFinish"), function () { WISP.UIExitDialog(outcome.toLowerCase()); }, "", null);
    }

    // ---- input ------------------------------------------------------------------------------

    function press(which) {
        var action = which === "primary" ? primaryAction : cancelAction;
        if (!action) return;
        // One press, one action: a second press while the first still works is dropped.
        var saved = [primaryAction, cancelAction];
        primaryAction = cancelAction = null;
        $("button-primary").disabled = $("button-cancel").disabled = true;
        var before = step;
        action();
        // An action that stayed on its page (a question answered "no") gives the buttons back.
        if (step === before && primaryAction === null && cancelAction === null) {
            primaryAction = saved[0];
            cancelAction = saved[1];
            $("button-primary").disabled = $("button-cancel").disabled = false;
        }
    }

    function wireInput() {
        $("button-primary").addEventListener("click", function () { press("primary"); });
        $("button-cancel").addEventListener("click", function () { press("cancel"); });
        document.addEventListener("keydown", function (event) {
            if (event.key === "Enter") { event.preventDefault(); press("primary"); }
            if (event.key === "Escape") { event.preventDefault(); press("cancel"); }
        });
        document.addEventListener("contextmenu", function (event) { event.preventDefault(); });
    }

    return { start: start, wireInput: wireInput };
})();

function WISPOnLoad() {
    Wizard.wireInput();
    Wizard.start();
}
