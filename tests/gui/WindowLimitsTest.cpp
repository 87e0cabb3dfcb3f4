// The bounds of what the windows hand the window system: a title or a dialog's text cut at a
// whole character, a window length kept to the screen.
#include <gtest/gtest.h>

#include <string>

#include "Platform/Gtk/WindowLimits.h"

namespace guitest {
namespace {

using Platform::kMaxDialogTextBytes;
using Platform::kMaxWindowTitleBytes;

const std::string kEllipsis = "\xE2\x80\xA6";

TEST(WindowLimits, TitlesAreCutBeforeTheFirstCharacterThatDoesNotFitWhole) {
    const std::string euro = "\xE2\x82\xAC";  // three bytes
    struct Case {
        std::string title;
        std::string shown;
    };
    const Case cases[] = {
        {"", ""},
        {"Orvex Update", "Orvex Update"},
        {std::string(kMaxWindowTitleBytes, 'T'), std::string(kMaxWindowTitleBytes, 'T')},
        {std::string(kMaxWindowTitleBytes + 1, 'T'), std::string(kMaxWindowTitleBytes, 'T')},
        {std::string(16 * 1024 * 1024, 'T'), std::string(kMaxWindowTitleBytes, 'T')},
        // The euro sign would end one, two or no bytes past the bound.
        {std::string(kMaxWindowTitleBytes - 3, 'T') + euro + "x", std::string(kMaxWindowTitleBytes - 3, 'T') + euro},
        {std::string(kMaxWindowTitleBytes - 2, 'T') + euro, std::string(kMaxWindowTitleBytes - 2, 'T')},
        {std::string(kMaxWindowTitleBytes - 1, 'T') + euro, std::string(kMaxWindowTitleBytes - 1, 'T')},
    };
    for (const Case& c : cases) EXPECT_EQ(Platform::WindowTitleText(c.title), c.shown) << c.title.size();
}

TEST(WindowLimits, DialogTextsAreCutWithAnEllipsis) {
    const std::string fits(kMaxDialogTextBytes, 'A');
    EXPECT_EQ(Platform::DialogText(fits), fits);
    const std::string cut = Platform::DialogText(std::string(16 * 1024 * 1024, 'A'));
    EXPECT_EQ(cut, std::string(kMaxDialogTextBytes - kEllipsis.size(), 'A') + kEllipsis);
    // A two-byte character astride the cut goes whole.
    const std::string wide = Platform::DialogText(std::string(kMaxDialogTextBytes - 4, 'A') + "\xC3\xA9\xC3\xA9\xC3\xA9");
    EXPECT_EQ(wide, std::string(kMaxDialogTextBytes - 4, 'A') + kEllipsis);
}

TEST(WindowLimits, AWindowLengthStaysBetweenOneAndTheScreen) {
    EXPECT_EQ(Platform::LengthOnScreen(600, 1280), 600u);
    EXPECT_EQ(Platform::LengthOnScreen(1280, 1280), 1280u);
    EXPECT_EQ(Platform::LengthOnScreen(100000, 1280), 1280u);
    EXPECT_EQ(Platform::LengthOnScreen(static_cast<unsigned long>(-1), 800), 800u);  // "-1" from a page
    EXPECT_EQ(Platform::LengthOnScreen(0, 800), 1u);
    EXPECT_EQ(Platform::LengthOnScreen(5, 0), 1u);
}

}  // namespace
}  // namespace guitest
