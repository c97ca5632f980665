// The skinned button's decisions as tables: which image, which border, which
// colours, the focus frame, the pressed offset and the hover rule.

#include "controls/SkinButtonLook.h"

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>

using namespace lumiq;
using Image = SkinButtonLook::Image;
using Border = SkinButtonLook::Border;
using Colors = SkinButtonLook::Colors;
using Hover = SkinButtonLook::HoverAction;

namespace {

// Builds a state with both images present, so the image tests see only the hover, press and check
// rules and never the missing-image fallback; flat, drawBorder, focused and the focus-frame flag
// keep SkinButtonState's defaults.
SkinButtonState Button(bool checkBox, bool hovered, bool selected, bool checked)
{
    SkinButtonState s;
    s.checkBox = checkBox;
    s.hovered = hovered;
    s.selected = selected;
    s.checked = checked;
    s.hasHoverImage = true;
    s.hasNormalImage = true;
    return s;
}

// One row of the image table: the four inputs passed to Button and the image ChooseImage must
// pick, with a label used in failure messages and as the test name.
struct ImageCase {
    const char* what;
    bool checkBox, hovered, selected, checked;
    Image expected;
};

// The rows encode two rules: a push button shows the hover image while hovered or selected, even
// after the mouse leaves a held button; a check box shows it only while checked or selected, so
// hovering alone leaves it on the normal image.
const ImageCase kImageCases[] = {
    {"push button at rest", false, false, false, false, Image::Normal},
    {"push button hovered", false, true, false, false, Image::Hover},
    {"push button held down", false, true, true, false, Image::Hover},
    {"push button held, mouse moved off", false, false, true, false, Image::Hover},
    {"check box unchecked at rest", true, false, false, false, Image::Normal},
    {"check box unchecked, mouse resting on it", true, true, false, false, Image::Normal},
    {"check box checked", true, false, false, true, Image::Hover},
    {"check box checked and hovered", true, true, false, true, Image::Hover},
    {"check box being pressed", true, true, true, false, Image::Hover},
};

// gtest finds this PrintTo through argument-dependent lookup and prints the label instead of the
// raw bytes of the parameter.
void PrintTo(const ImageCase& c, std::ostream* os) { *os << c.what; }

class ImageChoice : public ::testing::TestWithParam<ImageCase> {};

} // namespace

TEST_P(ImageChoice, FollowsHoverPressAndCheck)
{
    const ImageCase& c = GetParam();
    // The label is streamed again so a failure names the row even where the parameter is not
    // printed.
    EXPECT_EQ(SkinButtonLook::ChooseImage(Button(c.checkBox, c.hovered, c.selected, c.checked)), c.expected) << c.what;
}

// gtest test names may hold only letters, digits and underscores, so every other character becomes
// '_'; for example "push button held, mouse moved off" becomes
// "push_button_held__mouse_moved_off". The labels must stay distinct for the names to stay unique.
INSTANTIATE_TEST_SUITE_P(Table, ImageChoice, ::testing::ValuesIn(kImageCases),
                         [](const ::testing::TestParamInfo<ImageCase>& info) {
                             std::string name = info.param.what;
                             // The cast to unsigned char keeps isalnum defined for bytes above
                             // 127.
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });

// Fallback order: with no normal image at rest the hover image is used; with neither image, None;
// a hovered button with no hover image falls back to the normal one.
TEST(SkinButtonLook, MissingImages)
{
    SkinButtonState s = Button(false, false, false, false);
    s.hasNormalImage = false;
    EXPECT_EQ(SkinButtonLook::ChooseImage(s), Image::Hover) << "hover image stands in for a missing normal one";
    s.hasHoverImage = false;
    EXPECT_EQ(SkinButtonLook::ChooseImage(s), Image::None);
    s = Button(false, true, false, false);
    s.hasHoverImage = false;
    EXPECT_EQ(SkinButtonLook::ChooseImage(s), Image::Normal);
}

// Flat buttons show a border only while hovered (Raised) or pressed (Sunken), and only if
// drawBorder is set; non-flat buttons always show RaisedDouble, or PressedFrame while selected,
// whatever the hover state.
TEST(SkinButtonLook, BorderOnlyWhileHoveredOrPressedWhenFlat)
{
    struct Case {
        bool flat, hovered, selected, drawBorder;
        Border expected;
    };
    const Case cases[] = {
        {true, false, false, true, Border::None},         {true, true, false, true, Border::Raised},
        {true, true, true, true, Border::Sunken},         {true, true, false, false, Border::None},
        {true, true, true, false, Border::None},          {false, false, false, true, Border::RaisedDouble},
        {false, true, false, true, Border::RaisedDouble}, {false, false, true, true, Border::PressedFrame},
    };
    for (const Case& c : cases) {
        SkinButtonState s = Button(false, c.hovered, c.selected, false);
        s.flat = c.flat;
        s.drawBorder = c.drawBorder;
        EXPECT_EQ(SkinButtonLook::ChooseBorder(s), c.expected)
            << "flat " << c.flat << " hovered " << c.hovered << " selected " << c.selected << " drawBorder "
            << c.drawBorder;
    }
    // A checked box is drawn pressed.
    EXPECT_EQ(SkinButtonLook::ChooseBorder(Button(true, false, false, true)), Border::Sunken);
}

// Precedence is hovered or pressed over focused over normal: setting hovered on a focused button
// switches to HoverOrPressed, and a checked box counts as pressed without any hover.
TEST(SkinButtonLook, StateColours)
{
    SkinButtonState s = Button(false, false, false, false);
    EXPECT_EQ(SkinButtonLook::ChooseColors(s), Colors::Normal);
    s.focused = true;
    EXPECT_EQ(SkinButtonLook::ChooseColors(s), Colors::Focused);
    s.hovered = true;
    EXPECT_EQ(SkinButtonLook::ChooseColors(s), Colors::HoverOrPressed);
    EXPECT_EQ(SkinButtonLook::ChooseColors(Button(true, false, false, true)), Colors::HoverOrPressed);
}

// A focused button draws the frame unless it is flat; a flat one draws it only with
// focusFrameWhenFlat set, and no frame appears without focus. The first check relies on the
// default state being flat.
TEST(SkinButtonLook, FocusFrameOnlyWhereAsked)
{
    SkinButtonState s = Button(false, false, false, false);
    s.focused = true;
    EXPECT_FALSE(SkinButtonLook::DrawsFocusFrame(s)) << "flat buttons draw no focus frame by default";
    s.focusFrameWhenFlat = true;
    EXPECT_TRUE(SkinButtonLook::DrawsFocusFrame(s));
    s.focused = false;
    EXPECT_FALSE(SkinButtonLook::DrawsFocusFrame(s));
    s.focused = true;
    s.focusFrameWhenFlat = false;
    s.flat = false;
    EXPECT_TRUE(SkinButtonLook::DrawsFocusFrame(s));
}

// Only a push button that is selected moves its content by one pixel right and down; a hovered
// push button and a check box, pressed or checked, stay at (0, 0).
TEST(SkinButtonLook, PressedOffsetExceptForCheckBoxes)
{
    EXPECT_EQ(SkinButtonLook::ContentOffset(Button(false, true, true, false)), QPoint(1, 1));
    EXPECT_EQ(SkinButtonLook::ContentOffset(Button(false, true, false, false)), QPoint(0, 0));
    EXPECT_EQ(SkinButtonLook::ContentOffset(Button(true, true, true, false)), QPoint(0, 0));
    EXPECT_EQ(SkinButtonLook::ContentOffset(Button(true, false, false, true)), QPoint(0, 0));
}

// OnMouseMove returns Start only for a flat, not-yet-hovered button when the pointer is over it,
// tracking is on and the left button is not held; it returns End for a hovered button once the
// pointer is off it or tracking is lost; a non-flat button never starts a hover.
TEST(SkinButtonLook, HoverRule)
{
    struct Case {
        bool flat, hovered, leftHeld, over, tracked;
        Hover expected;
        const char* what;
    };
    const Case cases[] = {
        {true, false, false, true, true, Hover::Start, "mouse arrives"},
        {true, true, false, true, true, Hover::None, "mouse moves on the button"},
        {true, true, false, false, true, Hover::End, "mouse leaves"},
        {true, false, false, false, true, Hover::None, "mouse elsewhere"},
        {true, false, true, true, true, Hover::None, "drag from elsewhere does not hover"},
        {true, true, true, true, true, Hover::None, "held on the button keeps the hover"},
        {true, true, true, false, true, Hover::End, "held and dragged off ends the hover"},
        {true, false, false, true, false, Hover::None, "not tracked while inactive"},
        {true, true, false, true, false, Hover::End, "tracking lost ends the hover"},
        {false, false, false, true, true, Hover::None, "not flat: no hover"},
    };
    for (const Case& c : cases) {
        SkinButtonState s = Button(false, c.hovered, false, false);
        s.flat = c.flat;
        EXPECT_EQ(SkinButtonLook::OnMouseMove(s, c.leftHeld, c.over, c.tracked), c.expected) << c.what;
    }
}
