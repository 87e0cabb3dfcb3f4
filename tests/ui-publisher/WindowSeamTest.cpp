// The seams to the windows: a window controller takes the messages beyond the protocol only when
// it says so; the process's one alert controller is made once through the installed factory and
// refuses without one. CTest runs each test in a process of its own, which these tests rely on (the controller is
// made once per process).
#include <gtest/gtest.h>

#include "DHTMLAlertController.h"
#include "QVRTessalUIDelegateProtocol.h"

namespace {

int gMade = 0;

class AnsweringAlert : public DHTMLAlertController {
public:
    bool showDHTMLAlert(const std::string* html, std::string* result) override {
        *result = "seen " + *html;
        return true;
    }
};

DHTMLAlertController* MakeAnsweringAlert() {
    ++gMade;
    return new AnsweringAlert;
}

// A window that implements the protocol alone, as the HTML alert window does.
class ProtocolOnlyWindow : public QVRTessalUIDelegateProtocol {
public:
    bool exitDialog(const std::string*) override { return true; }
    bool setTitle(const std::string*) override { return true; }
    bool setVisibility(bool) override { return true; }
    bool setViewWidthHeight(unsigned long, unsigned long) override { return true; }
};

TEST(WindowSeamTest, AProtocolOnlyWindowTakesNoMessageBeyondTheProtocol) {
    ProtocolOnlyWindow window;
    using Message = QVRTessalUIDelegateProtocol::Message;
    for (Message message : {Message::kSetCloseBoxEnabled, Message::kOnCancel, Message::kOnUpdate,
                            Message::kOnInitializePM}) {
        EXPECT_FALSE(window.RespondsTo(message));
    }
}

TEST(AlertControllerTest, WithoutAFactoryEveryPageIsRefused) {
    std::string html = "<p>x</p>";
    std::string result = "kept";
    EXPECT_FALSE(SharedDHTMLAlertController().showDHTMLAlert(&html, &result));
    EXPECT_EQ("kept", result);
}

TEST(AlertControllerTest, TheInstalledFactoryMakesOneControllerForTheProcess) {
    SetDHTMLAlertControllerFactory(&MakeAnsweringAlert);
    DHTMLAlertController& first = SharedDHTMLAlertController();
    DHTMLAlertController& second = SharedDHTMLAlertController();
    EXPECT_EQ(&first, &second);
    EXPECT_EQ(1, gMade);
    std::string html = "page";
    std::string result;
    EXPECT_TRUE(second.showDHTMLAlert(&html, &result));
    EXPECT_EQ("seen page", result);
}

}  // namespace
