#pragma once
// Runs fn on a loop's thread from a test's thread and hands back its result:
// integration tests drive the console's core on a ThreadLoop this way.

#include "platform/Loop.h"

#include <future>
#include <type_traits>

namespace nwtest {

template <class F> auto runOn(nw::Loop &loop, F fn) -> decltype(fn()) {
    using R = decltype(fn());
    std::promise<R> done;
    loop.post([&] {
        if constexpr (std::is_void_v<R>) {
            fn();
            done.set_value();
        } else {
            done.set_value(fn());
        }
    });
    return done.get_future().get();
}

} // namespace nwtest
