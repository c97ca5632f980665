#pragma once
// The decisions behind a skinned button's picture, kept apart from the
// painting: which image, which border, which of the state colours, whether
// the focus frame shows, how far the content moves while pressed, and what a
// mouse move does to the hover state.

#include <QPoint>

namespace lumiq {

struct SkinButtonState {
    bool flat = true;
    bool hovered = false;
    bool selected = false; // held down by mouse or space bar
    bool focused = false;
    bool disabled = false;
    bool checkBox = false; // a push-like check box
    bool checked = false;
    bool drawBorder = true;
    bool focusFrameWhenFlat = false;
    bool hasHoverImage = false;
    bool hasNormalImage = false;
};

struct SkinButtonLook {
    enum class Image { None, Hover, Normal };
    enum class Border {
        None,
        Sunken,       // flat and pressed
        PressedFrame, // not flat and pressed: one line in the shadow colour
        RaisedDouble, // not flat and not pressed: the two-line raised edge
        Raised,       // flat and hovered: the one-line raised edge
    };
    enum class Colors { HoverOrPressed, Focused, Normal };
    enum class HoverAction { None, Start, End };

    // A check box counts as pressed while it is checked.
    static bool IsPressed(const SkinButtonState& s);
    static Image ChooseImage(const SkinButtonState& s);
    static Border ChooseBorder(const SkinButtonState& s);
    static Colors ChooseColors(const SkinButtonState& s);
    static bool DrawsFocusFrame(const SkinButtonState& s);
    // (1,1) while pressed, except for check boxes.
    static QPoint ContentOffset(const SkinButtonState& s);
    // A mouse move: leftHeld is the left button's state, overButton whether the
    // button is the widget under the cursor, tracked whether hover may be
    // followed now (always track, or the program has an active window).
    static HoverAction OnMouseMove(const SkinButtonState& s, bool leftHeld, bool overButton, bool tracked);
};

} // namespace lumiq
