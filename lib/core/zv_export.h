// One export macro for everything a shared library of this project makes
// visible: the public zorva_ API and the engine adapter's entry. Everything
// else is built with hidden visibility and stays inside its library.
#pragma once

#if defined(_WIN32)
#define ZV_EXPORT __declspec(dllexport)
#else
#define ZV_EXPORT __attribute__((visibility("default")))
#endif
