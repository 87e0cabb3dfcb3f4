// The controllers' fixture: a patch folder with an installed base product (the silent runs'
// fixture), the run's engine on it published to the window controllers, a recording window
// system, a thread operation that records what it is asked to start, and alert answers.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "FakeWindowSystem.h"
#include "InstallerEngine.h"
#include "SilentRunFixture.h"
#include "ThreadOperation.h"
#include "UIDriverFullGUI.h"

namespace guitest {

class RecordingThreadOperation : public ThreadOperation {
public:
    void Execute() override { calls.push_back("Execute"); }
    void InitializePM() override { calls.push_back("InitializePM"); }
    void Pause() override {}
    void Resume() override {}
    void Cancel() override {}
    // A test says which task is at work; what waits for the end runs at Finish.
    Task RunningTask() const override { return running; }
    void WhenIdle(std::function<void()> then) override {
        if (running == Task::kNone)
            then();
        else
            waiting.push_back(std::move(then));
    }
    // The display is gone: the test's whileWaiting plays the task's end.
    void WaitUntilNoTask() override {
        ++waits;
        if (whileWaiting) whileWaiting();
        running = Task::kNone;
    }
    void Finish() {
        running = Task::kNone;
        std::vector<std::function<void()>> ready;
        ready.swap(waiting);
        for (std::function<void()>& then : ready) then();
    }
    std::vector<std::string> calls;
    Task running = Task::kNone;
    std::vector<std::function<void()>> waiting;
    int waits = 0;
    std::function<void()> whileWaiting;
};

class GuiFixture : public e2esilent::SilentRun {
protected:
    // answers: the native alerts' answers, one a line ("default" / "alternate").
    void SetUpWithAnswers(const std::string& answers);
    void SetUp() override { SetUpWithAnswers(""); }
    void TearDown() override;

    // The payload engine the wizard was given; null when none could be made.
    PayloadsManager* Payloads() const;

    std::unique_ptr<InstallerEngine> mEngine;
    std::unique_ptr<UIDriverFullGUI> mDriver;  // publishes the engine as the graphical run does
    FakeWindowSystem mWindows;
    // The wizard never deletes its thread operation; the test owns this one.
    std::unique_ptr<RecordingThreadOperation> mThreadsOwner{new RecordingThreadOperation};
    RecordingThreadOperation* mThreads = mThreadsOwner.get();
};

}  // namespace guitest
