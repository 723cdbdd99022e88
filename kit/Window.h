// A window: a looper that holds views and delivers their messages in its own
// thread. The stand-in shows nothing on a screen.
#pragma once

#include "Looper.h"
#include "Rect.h"

#include <string>
#include <vector>

class BView;

class BWindow : public BLooper {
public:
    BWindow(BRect frame, const char* title)
        : BLooper(title), fFrame(frame), fTitle(title != nullptr ? title : "")
    {
    }
    // Quits, then deletes the views it still holds.
    ~BWindow() override;

    // Adds `view` and takes ownership of it; the view's AttachedToWindow runs
    // in the calling thread with the window locked. A view in another window
    // leaves that one first. Without memory to note the view, the process
    // ends.
    void AddChild(BView* view) noexcept;
    // Takes `view` out of the window and gives ownership back; its
    // DetachedFromWindow runs first. False when the view is not here.
    bool RemoveChild(BView* view);
    int32 CountChildren();
    BView* ChildAt(int32 index); // null beyond the last

    // Starts the window's thread the first time.
    void Show();

    BRect Frame() const { return fFrame; }
    const char* Title() const { return fTitle.c_str(); }

private:
    BRect fFrame;
    std::string fTitle;
    std::vector<BView*> fChildren; // owned; guarded by the window's lock
};
