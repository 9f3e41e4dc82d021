// Static storage for the one object of a kind that the process keeps to its very end.
#pragma once

// Holds a `T` that is never destroyed, so that threads still at work while the process exits (a
// surface or block given back late) still find it. Declared constinit, the object is made before
// the program starts, as zero bytes that cost nothing until used, and making it cannot fail.
template <class T>
union NeverDestroyed {
    constexpr NeverDestroyed() : object() {}
    ~NeverDestroyed() {}
    T object;
};
