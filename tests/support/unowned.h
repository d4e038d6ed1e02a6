#pragma once

#include <memory>

// A shared pointer that does not own its object, for a fake that the test keeps on its stack and that
// outlives everything holding it (the test waits for every background step before it ends).
template <typename T>
std::shared_ptr<T> unowned(T& object) {
    return std::shared_ptr<T>(std::shared_ptr<T>(), &object);
}
