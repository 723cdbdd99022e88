/*
 * Keeps a view's frame, where ResizeToPreferred asks the virtual GetPreferredSize so that one
 * override steers both, and ends the view's tie to its window on destruction.
 */
#include "View.h"

#include "Window.h"

BView::~BView()
{
    // RemoveChild clears fWindow, so a view that was taken out beforehand skips this.
    if (fWindow != nullptr)
        fWindow->RemoveChild(this);
}

void BView::AttachedToWindow()
{
}

void BView::DetachedFromWindow()
{
}

void BView::GetPreferredSize(float* width, float* height)
{
    if (width != nullptr)
        *width = fFrame.Width();
    if (height != nullptr)
        *height = fFrame.Height();
}

void BView::ResizeToPreferred()
{
    float width = 0.0f;
    float height = 0.0f;
    GetPreferredSize(&width, &height);
    ResizeTo(width, height);
}

void BView::ResizeTo(float width, float height)
{
    fFrame.right = fFrame.left + width;
    fFrame.bottom = fFrame.top + height;
}

void BView::MoveTo(float left, float top)
{
    const float width = fFrame.Width();
    const float height = fFrame.Height();
    fFrame = BRect(left, top, left + width, top + height);
}

float BView::StringWidth(const char* text) const
{
    if (text == nullptr)
        return 0.0f;
    // UTF-8 continuation bytes (10xxxxxx) belong to the character before.
    size_t characters = 0;
    for (const char* byte = text; *byte != '\0'; ++byte) {
        // For example, "é" is the two bytes C3 A9; only C3 is counted, which gives a width of 7.
        if ((static_cast<unsigned char>(*byte) & 0xC0) != 0x80)
            ++characters;
    }
    return float(characters) * kFontCharacterWidth;
}
