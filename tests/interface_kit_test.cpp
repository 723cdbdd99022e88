// The stand-in's loopers, invokers and windows, as far as the settings view
// relies on them.

#include "CheckBox.h"
#include "Window.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

class Recorder : public BHandler {
public:
    void MessageReceived(BMessage* message) override
    {
        codes.push_back(message->what);
        threads.push_back(std::this_thread::get_id());
    }

    std::vector<uint32> codes;
    std::vector<std::thread::id> threads;
};

TEST(Looper, DeliversCopiesInOrderInItsOwnThread)
{
    BLooper looper("test");
    Recorder recorder;
    looper.AddHandler(&recorder);
    // Posted before the thread runs; delivered once it does.
    BMessage first(1);
    ASSERT_EQ(looper.PostMessage(&first, &recorder), B_OK);
    first.what = 99; // the looper holds its own copy
    EXPECT_FALSE(looper.WaitForPostedMessages());
    looper.Run();
    ASSERT_EQ(looper.PostMessage(2, &recorder), B_OK);
    ASSERT_TRUE(looper.WaitForPostedMessages());
    EXPECT_EQ(recorder.codes, (std::vector<uint32> { 1, 2 }));
    for (std::thread::id thread : recorder.threads)
        EXPECT_NE(thread, std::this_thread::get_id());

    // A handler that left is not reached by what was queued for it.
    looper.Lock();
    ASSERT_EQ(looper.PostMessage(3, &recorder), B_OK);
    ASSERT_TRUE(looper.RemoveHandler(&recorder));
    looper.Unlock();
    ASSERT_TRUE(looper.WaitForPostedMessages());
    EXPECT_EQ(recorder.codes.size(), 2u);
    EXPECT_EQ(looper.PostMessage(4, &recorder), B_BAD_VALUE);

    looper.Quit();
    EXPECT_EQ(looper.PostMessage(5, nullptr), B_ERROR);
}

TEST(Invoker, SendsToItsTargetOrRefuses)
{
    BLooper looper("test");
    Recorder recorder;
    looper.AddHandler(&recorder);
    looper.Run();

    BInvoker invoker(new BMessage(7), &recorder);
    ASSERT_EQ(invoker.Invoke(), B_OK);
    BMessage other(8);
    ASSERT_EQ(invoker.Invoke(&other), B_OK);
    ASSERT_TRUE(looper.WaitForPostedMessages());
    EXPECT_EQ(recorder.codes, (std::vector<uint32> { 7, 8 }));

    Recorder stray; // in no looper
    EXPECT_EQ(invoker.SetTarget(&stray, &looper), B_BAD_VALUE);
    ASSERT_EQ(invoker.SetTarget(&stray), B_OK);
    EXPECT_EQ(invoker.Invoke(), B_BAD_VALUE);
    BInvoker empty;
    empty.SetTarget(&recorder);
    EXPECT_EQ(empty.Invoke(), B_BAD_VALUE);
}

TEST(Window, ControlWithoutTargetSendsToItsWindow)
{
    BWindow window(BRect(0, 0, 100, 100), "window");
    Recorder windowNext;
    window.SetNextHandler(&windowNext);
    auto* box = new BCheckBox(BRect(0, 0, 10, 10), "box", "Box", new BMessage(9));
    window.AddChild(box);
    EXPECT_EQ(box->Window(), &window);
    EXPECT_EQ(box->Looper(), &window);
    EXPECT_EQ(box->Target(), &window);
    window.Show();
    window.Lock();
    ASSERT_EQ(box->Invoke(), B_OK);
    window.Unlock();
    ASSERT_TRUE(window.WaitForPostedMessages());
    EXPECT_EQ(windowNext.codes, (std::vector<uint32> { 9 }));

    // A view deleted by its owner leaves the window first.
    ASSERT_TRUE(window.RemoveChild(box));
    EXPECT_EQ(window.CountChildren(), 0);
    delete box;

    // A control aimed at a looper alone keeps that target when attached.
    BLooper other("other");
    auto* aimed = new BCheckBox(BRect(0, 0, 10, 10), "aimed", "Aimed", new BMessage(10));
    ASSERT_EQ(aimed->SetTarget(nullptr, &other), B_OK);
    window.AddChild(aimed);
    BLooper* looper = nullptr;
    EXPECT_EQ(aimed->Target(&looper), nullptr);
    EXPECT_EQ(looper, &other);
    ASSERT_TRUE(window.RemoveChild(aimed));
    delete aimed;
}

TEST(View, CheckBoxPrefersItsLabelsWidth)
{
    BCheckBox box(BRect(5, 5, 95, 22), "box", "Größe", nullptr);
    // Five characters, however many bytes UTF-8 gives them.
    EXPECT_EQ(box.StringWidth("Größe"), 5 * kFontCharacterWidth);
    box.ResizeToPreferred();
    EXPECT_EQ(box.Frame().left, 5.0f);
    EXPECT_EQ(box.Frame().top, 5.0f);
    EXPECT_EQ(box.Bounds().Width(), kCheckBoxLabelOffset + 5 * kFontCharacterWidth);
    EXPECT_EQ(box.Bounds().Height(), kFontLineHeight + kCheckBoxVerticalMargin);
}

} // namespace
