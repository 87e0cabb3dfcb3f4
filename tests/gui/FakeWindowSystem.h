// A window system that records what the controllers ask of it, for tests without a display.
// A test plays the page by calling the window's delegate (OnBridgeCall, OnFrameLoaded, ...) and
// plays the application loop through onRunLoopOnce.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/WindowSystem.h"

namespace guitest {

class FakeWindow : public Platform::Window, public Platform::WebView {
public:
    explicit FakeWindow(const Platform::WindowOptions& options, Platform::WebViewDelegate* delegate)
        : options(options), delegate(delegate) {
        rect.width = options.width;
        rect.height = options.height;
    }

    Platform::WebView& View() override { return *this; }
    bool IsVisible() const override { return visible; }
    void Show() override { visible = true; ++shows; }
    void Hide() override { visible = false; ++hides; }
    void Redraw() override { ++redraws; }
    void SetTitle(const std::string& text) override { title = text; }
    void SetCloseBoxEnabled(bool enabled) override { closeBoxEnabled = enabled; }
    Platform::Rect ContentRect() const override { return rect; }
    void SetContentRect(const Platform::Rect& r) override {
        rect = r;
        contentRects.push_back(r);
    }
    void Center() override { ++centers; }
    void SetModal(bool on) override { modal = on; }
    void SetCloseRequestHandler(std::function<void()> handler) override { closeHandler = std::move(handler); }
    void RequestClose() override {
        ++closeRequests;
        if (closeHandler) closeHandler();
    }

    void LoadFile(const std::string& path) override { loaded.push_back("file:" + path); }
    void LoadHTML(const std::string& html, const std::string& baseURL) override {
        loaded.push_back("html:" + html);
        baseURLs.push_back(baseURL);
    }
    void EvaluateScript(const std::string& script) override { scripts.push_back(script); }
    bool GoBack() override {
        ++goBacks;
        return canGoBack;
    }
    void EndWebProcess() override { ++webProcessEnds; }

    Platform::WindowOptions options;
    Platform::WebViewDelegate* delegate;
    bool visible = false;
    int shows = 0, hides = 0, redraws = 0, centers = 0;
    bool modal = false;
    std::string title;
    bool closeBoxEnabled = true;
    Platform::Rect rect;
    std::vector<Platform::Rect> contentRects;
    std::function<void()> closeHandler;
    int closeRequests = 0;  // RequestClose calls
    std::vector<std::string> loaded;   // "file:PATH" or "html:TEXT", in order
    std::vector<std::string> baseURLs;
    std::vector<std::string> scripts;  // evaluated in the main frame, in order
    bool canGoBack = true;             // GoBack's answer
    int goBacks = 0;
    int webProcessEnds = 0;
};

class FakeWindowSystem : public Platform::WindowSystem {
public:
    std::unique_ptr<Platform::Window> CreateWindow(const Platform::WindowOptions& options,
                                                   Platform::WebViewDelegate* delegate) override {
        auto window = std::make_unique<FakeWindow>(options, delegate);
        windows.push_back(window.get());
        return window;
    }
    bool SetApplicationIcon(const std::string& path) override {
        iconRequests.push_back(path);
        return iconLoads;
    }
    [[noreturn]] void RunApplication(std::function<void()>, std::function<void()>) override { std::abort(); }
    // Each request is asked of the decider set (the real one counts only the first; a test makes
    // several controllers on one fake). terminations counts the ends decided.
    void Terminate() override {
        ++terminateRequests;
        if (!decider) return End(0);
        decider([this](int exitStatus) { End(exitStatus); });
    }
    void SetTerminationDecider(Platform::TerminationDecider d) override { decider = std::move(d); }
    void End(int exitStatus) {
        ++terminations;
        exitStatuses.push_back(exitStatus);
    }
    void RunLoopOnce(bool mayBlock) override {
        ++loopPasses;
        if (onRunLoopOnce) onRunLoopOnce(mayBlock);
    }
    // A test sends a signal or loses the display by calling what was set.
    void SetStopSignalHandler(std::function<void(const std::string&)> handler) override {
        stopSignalHandler = std::move(handler);
    }
    void SetDisplayLostHandler(std::function<int()> handler) override { displayLostHandler = std::move(handler); }

    std::vector<FakeWindow*> windows;  // owned by the controllers that made them
    std::vector<std::string> iconRequests;
    bool iconLoads = true;
    Platform::TerminationDecider decider;
    int terminateRequests = 0;
    int terminations = 0;
    std::vector<int> exitStatuses;  // of each end decided, in order
    int loopPasses = 0;
    std::function<void(bool)> onRunLoopOnce;
    std::function<void(const std::string&)> stopSignalHandler;
    std::function<int()> displayLostHandler;
};

}  // namespace guitest
