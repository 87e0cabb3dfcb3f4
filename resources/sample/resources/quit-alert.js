/*
 * The wizard's quit question, a page of its own for the program's alert window. The program
 * loads it from text, so it carries its style and script inline; it closes itself with
 * UIExitDialog, whose text ("quit" or "stay") becomes the answer of the wizard's
 * UIShowModalAlert call.
 */
"use strict";

var QuitAlert = (function () {
    function escapeHTML(value) {
        return String(value).replace(/[&<>"']/g, function (c) {
            return { "&": "&amp;", "<": "&lt;", ">": "&gt;", "\"": "&quot;", "'": "&#39;" }[c];
        });
    }

    var STYLE =
        "html,body{margin:0;height:100%;overflow:hidden;background:#fff;color:#1d2330;" +
        "font:14px/1.45 Cantarell,'Segoe UI','Helvetica Neue','DejaVu Sans',Arial,sans-serif;" +
        "-webkit-user-select:none;cursor:default}" +
        ".box{display:flex;gap:16px;padding:22px 24px 0}" +
        ".icon{flex:none;width:40px;height:40px;border-radius:50%;background:#c98a0b;color:#fff;" +
        "font-size:24px;font-weight:700;display:flex;align-items:center;justify-content:center}" +
        "h1{margin:0 0 6px;font-size:16px;font-weight:600}p{margin:0;color:#5d6677}" +
        ".buttons{position:absolute;left:0;right:0;bottom:0;display:flex;gap:10px;padding:16px 18px}" +
        ".spacer{flex:1}" +
        "button{font:inherit;min-width:96px;padding:7px 16px;border-radius:7px;border:1px solid #c5ccd8;" +
        "background:#fff;color:#1d2330;cursor:pointer}" +
        "button.primary{background:#2f6fde;border-color:#2259b8;color:#fff;font-weight:600}";

    // The alert page's own script: it runs in the alert window, after the support script.
    function script(title) {
        return "function WISPOnLoad(){" +
            "WISP.UISetWindowTitle(" + JSON.stringify(title) + ");" +
            "WISP.UIResizeWindow('440','190');" +
            "document.getElementById('quit').onclick=function(){WISP.UIExitDialog('quit');};" +
            "document.getElementById('stay').onclick=function(){WISP.UIExitDialog('stay');};" +
            "document.addEventListener('keydown',function(e){" +
            "if(e.key==='Enter'||e.key==='Escape'){e.preventDefault();WISP.UIExitDialog('stay');}});" +
            "document.getElementById('stay').focus();}";
    }

    // text(key) gives the wizard's localized text of a key.
    function html(text) {
        var title = text("wizQuitTitle");
        return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" + escapeHTML(title) + "</title>" +
            "<style>" + STYLE + "</style><script>" + script(title).replace(/<\//g, "<\\/") + "</script></head><body>" +
            "<div class=\"box\"><div class=\"icon\">?</div><div><h1>" + escapeHTML(title) + "</h1>" +
            "<p>" + escapeHTML(text("wizQuitBody")) + "</p></div></div>" +
            "<div class=\"buttons\"><button id=\"quit\">" + escapeHTML(text("wizQuitLeave")) + "</button>" +
            "<span class=\"spacer\"></span>" +
            "<button id=\"stay\" class=\"primary\">" + escapeHTML(text("wizQuitStay")) + "</button></div>" +
            "</body></html>";
    }

    return { html: html };
})();
