// The wizard's handle on the long payload tasks.
#include "ThreadOperation.h"

#include "NativeThreadController.h"

#include <utility>

// Each operation takes one GetInstance, which the destructor gives back with one ReleaseInstance;
// copying is deleted, since a copy would release without having taken.
ThreadPayloadOperation::ThreadPayloadOperation()
    : mController(NativeThreadController::GetInstance()), mPaused(false), mCancelled(false) {}

ThreadPayloadOperation::~ThreadPayloadOperation() {
    if (mController != nullptr) NativeThreadController::ReleaseInstance();
}

void ThreadPayloadOperation::Execute() { mController->GetThreadController()->performAction(); }

void ThreadPayloadOperation::InitializePM() { mController->GetThreadController()->performInit(); }

// Asked of the controller each time, so the answer does not depend on which operation object
// started the task.
ThreadOperation::Task ThreadPayloadOperation::RunningTask() const {
    return mController->GetThreadController()->RunningTask();
}

void ThreadPayloadOperation::WhenIdle(std::function<void()> then) {
    mController->GetThreadController()->WhenIdle(std::move(then));
}

void ThreadPayloadOperation::WaitUntilNoTask() { mController->GetThreadController()->WaitUntilNoTask(); }
