#pragma once
// `Orvek::UiLayout`: computes the `frame` of every element below a laid-out element from
// its parent's frame and the layout inputs: type 0 places each child on its own (fill,
// absolute position or absolute box), 1 and 2 flow children in rows or columns with
// wrapping, gaps, justification, alignment and grow, 3 places them in a grid. A scrolling
// container then computes its scroll range, clamps its offset and moves its children.
//
// Three limits where the plain arithmetic would go wrong:
// - grow shares take a line's whole free length, so the justification then has nothing
//   left to distribute and a growing line never reaches past the available length;
// - grid items aligned to the centre or the end keep their own size inside their area;
// - grid counts and the placement cursor are computed in 64 bits and clamped, so a huge
//   column count or span neither overflows nor loops.
//
// Threads: process thread, inside the interface's own calls.
#include "core/Point.hpp"
#include "ui/UserInterface.hpp"

namespace Orvek {

class UiLayout {
public:
    // Lays out the subtree below `element`, whose own frame is already set.
    static void layout(UserInterface& ui, UserInterface::Element& element);
    // Width and height from `layoutSize`, raised to a positive minimum and then lowered to
    // a positive maximum; 0 means unset.
    static Point getChildSize(const UserInterface::Element& element);
};

}  // namespace Orvek
