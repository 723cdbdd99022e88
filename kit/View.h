// A rectangular area of a window that handles the window's messages. The
// stand-in draws nothing; it keeps the frame, the name, the resizing mode
// and the flags, and measures text in a fixed font:
//
//   The stand-in's one font is a fixed-pitch face in which every character
//   (every UTF-8 code point) advances kFontCharacterWidth = 7 pixels, with
//   an ascent of 10, a descent of 3 and a leading of 1, so that one line of
//   text is kFontLineHeight = 14 pixels high.
//
// Coordinates are those of BRect: a view whose frame runs from left 0 to
// right 90 is 90 units wide and covers 91 pixel columns.
#pragma once

#include "Handler.h"
#include "Rect.h"

class BWindow;

// Resizing modes: how each edge follows the parent's edges. A rule holds one
// nibble per edge, top, left, bottom and right from the high nibble down.
constexpr uint32 B_FOLLOW_LEFT = 0x0202; // left and right edges keep to the parent's left
constexpr uint32 B_FOLLOW_TOP = 0x1010;  // top and bottom edges keep to the parent's top

// View flags, in the high bits.
constexpr uint32 B_WILL_DRAW = 0x20000000;
constexpr uint32 B_NAVIGABLE = 0x02000000;

constexpr float kFontCharacterWidth = 7.0f;
constexpr float kFontAscent = 10.0f;
constexpr float kFontDescent = 3.0f;
constexpr float kFontLeading = 1.0f;
constexpr float kFontLineHeight = kFontAscent + kFontDescent + kFontLeading;

class BView : public BHandler {
public:
    BView(BRect frame, const char* name, uint32 resizingMode, uint32 flags)
        : BHandler(name), fFrame(frame), fResizingMode(resizingMode), fFlags(flags)
    {
    }
    // A view still in a window leaves it first. A view that another thread's
    // window may be handling a message for must be removed from it (or the
    // window locked) before it is deleted, since the parts of a derived
    // class are gone by the time this runs.
    ~BView() override;

    // Hooks, in this order after the destructor and MessageReceived that
    // come from BHandler. AttachedToWindow and DetachedFromWindow run with
    // the window locked, in the thread that adds or removes the view.
    virtual void AttachedToWindow();
    virtual void DetachedFromWindow();
    // The size the view would like, in BRect units (right - left and
    // bottom - top). This base keeps its current size.
    virtual void GetPreferredSize(float* width, float* height);
    // Resizes the view to its preferred size, keeping its left top corner.
    virtual void ResizeToPreferred();

    BRect Frame() const { return fFrame; }
    // The frame moved to the origin.
    BRect Bounds() const { return BRect(0.0f, 0.0f, fFrame.Width(), fFrame.Height()); }
    void ResizeTo(float width, float height);
    void MoveTo(float left, float top);

    uint32 ResizingMode() const { return fResizingMode; }
    uint32 Flags() const { return fFlags; }
    BWindow* Window() const { return fWindow; }

    // The width of `text` in the view's font.
    float StringWidth(const char* text) const;

private:
    friend class BWindow;

    BRect fFrame;
    uint32 fResizingMode;
    uint32 fFlags;
    BWindow* fWindow = nullptr;
};
