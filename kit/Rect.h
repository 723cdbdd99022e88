// A rectangle with inclusive float edges, as the Interface Kit defines it:
// a rectangle from left 0 to right 9 covers ten pixel columns.
#pragma once

struct BRect {
    float left = 0.0f;
    float top = 0.0f;
    float right = -1.0f;
    float bottom = -1.0f;

    constexpr BRect() = default;
    constexpr BRect(float leftEdge, float topEdge, float rightEdge, float bottomEdge)
        : left(leftEdge), top(topEdge), right(rightEdge), bottom(bottomEdge)
    {
    }

    constexpr float Width() const { return right - left; }
    constexpr float Height() const { return bottom - top; }
    constexpr bool IsValid() const { return left <= right && top <= bottom; }
};

static_assert(sizeof(BRect) == 16);
