#include "Platform/Gtk/WindowLimits.h"

namespace Platform {
namespace {

const char* const kEllipsis = "\xE2\x80\xA6";  // U+2026
const std::size_t kEllipsisBytes = 3;

bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The first bytes of text, at most maxBytes, without a character cut in two.
std::string WholeCharacters(const std::string& text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    std::size_t end = maxBytes;
    while (end > 0 && IsContinuationByte(text[end])) --end;
    return text.substr(0, end);
}

}  // namespace

std::string WindowTitleText(const std::string& title) { return WholeCharacters(title, kMaxWindowTitleBytes); }

std::string DialogText(const std::string& text) {
    if (text.size() <= kMaxDialogTextBytes) return text;
    return WholeCharacters(text, kMaxDialogTextBytes - kEllipsisBytes) + kEllipsis;
}

unsigned long LengthOnScreen(unsigned long length, unsigned long available) {
    if (available == 0) available = 1;
    if (length < 1) return 1;
    return length > available ? available : length;
}

}  // namespace Platform
