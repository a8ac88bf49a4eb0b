// An X protocol error about a window that is gone (as when a window manager destroys a
// frame that SDL is still asking about) is let pass and counted, rather than ending the
// program through Xlib's default handler.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include "assets/Assets.hpp"
#include "compositor/CompositorTestSupport.hpp"
#include "compositor/LoadedX11.hpp"
#include "compositor/X11ErrorFilter.hpp"

// Last: its macros (Success, None, Bool) would clash with the engine's names.
#include <X11/Xlib.h>

TEST(X11ErrorFilter, AnErrorAboutAWindowThatIsGoneIsLetPassOnce) {
    Orvek::Assets assets;
    Velmoradin::Compositor compositor{assets};
    ASSERT_TRUE(CompositorTest::startWindowSystem(compositor));
    SDL_Window* window = SDL_CreateWindow("filter", 64, 64, SDL_WINDOW_HIDDEN);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    const SDL_PropertiesID properties = SDL_GetWindowProperties(window);
    auto* display = static_cast<Display*>(SDL_GetPointerProperty(properties, SDL_PROP_WINDOW_X11_DISPLAY_POINTER, nullptr));
    const auto own = static_cast<::Window>(SDL_GetNumberProperty(properties, SDL_PROP_WINDOW_X11_WINDOW_NUMBER, 0));
    ASSERT_NE(display, nullptr);
    ASSERT_NE(own, 0u);

    using Translate = Bool (*)(Display*, ::Window, ::Window, int, int, int*, int*, ::Window*);
    using Sync = int (*)(Display*, Bool);
    using Destroy = int (*)(Display*, ::Window);
    using Create = ::Window (*)(Display*, ::Window, int, int, unsigned, unsigned, unsigned, unsigned long,
                                unsigned long);
    const auto translate = reinterpret_cast<Translate>(Velmoradin::loadedX11Symbol("XTranslateCoordinates"));
    const auto sync = reinterpret_cast<Sync>(Velmoradin::loadedX11Symbol("XSync"));
    const auto destroy = reinterpret_cast<Destroy>(Velmoradin::loadedX11Symbol("XDestroyWindow"));
    const auto create = reinterpret_cast<Create>(Velmoradin::loadedX11Symbol("XCreateSimpleWindow"));
    ASSERT_TRUE(translate && sync && destroy && create);

    // A window made and destroyed again: its id names nothing on the server any more.
    const ::Window gone = create(display, own, 0, 0, 8, 8, 0, 0, 0);
    destroy(display, gone);
    sync(display, False);
    const std::uint64_t before = Velmoradin::x11ErrorsLetPass();
    int x = 0, y = 0;
    ::Window child = 0;
    translate(display, gone, DefaultRootWindow(display), 0, 0, &x, &y, &child);
    sync(display, False);
    EXPECT_EQ(Velmoradin::x11ErrorsLetPass() - before, 1u);

    // The connection still works afterwards.
    EXPECT_TRUE(translate(display, own, DefaultRootWindow(display), 0, 0, &x, &y, &child));
    sync(display, False);
    EXPECT_EQ(Velmoradin::x11ErrorsLetPass() - before, 1u);
    SDL_DestroyWindow(window);
}
