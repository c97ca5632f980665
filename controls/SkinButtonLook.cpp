/*
 * Pure decisions from a SkinButtonState with nothing painted or kept. Every choice goes through
 * IsPressed, so a checked push-like check box looks pressed just as a held button does.
 */
#include "controls/SkinButtonLook.h"

namespace lumiq {

bool SkinButtonLook::IsPressed(const SkinButtonState& s) { return s.checkBox ? (s.selected || s.checked) : s.selected; }

SkinButtonLook::Image SkinButtonLook::ChooseImage(const SkinButtonState& s)
{
    if (!s.hasHoverImage && !s.hasNormalImage)
        return Image::None;
    // With only a hover image, that image is shown in every state, lit or not.
    if (!s.hasNormalImage)
        return Image::Hover;
    // A check box ignores hover: its picture says whether it is on.
    const bool lit = s.checkBox ? IsPressed(s) : (s.hovered || IsPressed(s));
    if (lit && s.hasHoverImage)
        return Image::Hover;
    return Image::Normal;
}

SkinButtonLook::Border SkinButtonLook::ChooseBorder(const SkinButtonState& s)
{
    const bool pressed = IsPressed(s);
    // Pressed is tested first, so a pressed flat button without drawBorder has no border even
    // while hovered.
    if (pressed)
        return s.flat ? (s.drawBorder ? Border::Sunken : Border::None) : Border::PressedFrame;
    if (!s.flat)
        return Border::RaisedDouble;
    return s.hovered && s.drawBorder ? Border::Raised : Border::None;
}

SkinButtonLook::Colors SkinButtonLook::ChooseColors(const SkinButtonState& s)
{
    if (s.hovered || IsPressed(s))
        return Colors::HoverOrPressed;
    return s.focused ? Colors::Focused : Colors::Normal;
}

bool SkinButtonLook::DrawsFocusFrame(const SkinButtonState& s)
{
    return s.focused && (!s.flat || s.focusFrameWhenFlat);
}

QPoint SkinButtonLook::ContentOffset(const SkinButtonState& s)
{
    return IsPressed(s) && !s.checkBox ? QPoint(1, 1) : QPoint(0, 0);
}

SkinButtonLook::HoverAction SkinButtonLook::OnMouseMove(const SkinButtonState& s, bool leftHeld, bool overButton,
                                                        bool tracked)
{
    // A drag that began elsewhere does not light the button up.
    if ((leftHeld && !s.hovered) || !s.flat)
        return HoverAction::None;
    // Hover starts only while over the button and tracked. Leaving, or losing tracking, ends a
    // hover already on: overButton true, tracked false and hovered give End.
    if (overButton && tracked)
        return s.hovered ? HoverAction::None : HoverAction::Start;
    return s.hovered ? HoverAction::End : HoverAction::None;
}

} // namespace lumiq
