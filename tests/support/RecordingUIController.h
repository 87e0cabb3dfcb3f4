// A window controller for headless tests of the publisher: it records every message it gets as
// one line of text, answers the protocol's messages with a chosen answer, and takes the messages
// beyond the protocol only when told to (as the wizard does; the alert window does not).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "QVRTessalUIDelegateProtocol.h"

namespace testsupport {

class RecordingUIController : public QVRTessalUIDelegateProtocol {
public:
    explicit RecordingUIController(bool takesWizardMessages = true) : mTakesWizardMessages(takesWizardMessages) {}

    bool exitDialog(const std::string* text) override { return Record("exitDialog " + *text); }
    bool setTitle(const std::string* title) override { return Record("setTitle " + *title); }
    bool setVisibility(bool visible) override { return Record(std::string("setVisibility ") + (visible ? "1" : "0")); }
    bool setViewWidthHeight(unsigned long width, unsigned long height) override {
        return Record("setViewWidthHeight " + std::to_string(width) + " " + std::to_string(height));
    }
    bool RespondsTo(Message) const override { return mTakesWizardMessages; }
    void setCloseBoxEnabled(bool enabled) override { Record(std::string("setCloseBoxEnabled ") + (enabled ? "1" : "0")); }
    void onCancel() override { Record("onCancel"); }
    void onUpdate() override {
        Record("onUpdate");
        if (mOnUpdate) mOnUpdate();
    }
    void onInitializePM() override {
        Record("onInitializePM");
        if (mOnInitializePM) mOnInitializePM();
    }

    std::vector<std::string> messages;
    bool answer = true;                        // the answer to the protocol's messages
    std::function<void()> mOnUpdate;           // what the wizard would start
    std::function<void()> mOnInitializePM;

private:
    bool Record(const std::string& line) {
        messages.push_back(line);
        return answer;
    }
    bool mTakesWizardMessages;
};

}  // namespace testsupport
