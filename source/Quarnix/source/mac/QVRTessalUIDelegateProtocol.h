// The window operations that a window hosting a page takes from the publisher's window-control
// layer. The wizard and the HTML alert window implement it; the publisher holds it unowned.
#pragma once

#include <string>

class QVRTessalUIDelegateProtocol {  // not owned by the publisher; outlives it
public:
    virtual ~QVRTessalUIDelegateProtocol() = default;
    // The page asks to close its window with an exit text.
    virtual bool exitDialog(const std::string* text) = 0;
    virtual bool setTitle(const std::string* title) = 0;
    virtual bool setVisibility(bool visible) = 0;
    virtual bool setViewWidthHeight(unsigned long width, unsigned long height) = 0;

    // Messages beyond the protocol; only the wizard answers them. A caller asks RespondsTo first
    // and sends nothing to a controller that does not take the message.
    enum class Message { kSetCloseBoxEnabled, kOnCancel, kOnUpdate, kOnInitializePM };
    virtual bool RespondsTo(Message /*message*/) const { return false; }
    virtual void setCloseBoxEnabled(bool /*enabled*/) {}
    virtual void onCancel() {}
    virtual void onUpdate() {}
    virtual void onInitializePM() {}
};
