#pragma once

// The VST3 SDK's base of every interface, for the interfaces of our own that the plug-in offers our host.
// The SDK's header trips our shadowing warning; it is not ours to change.
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#endif
#include <pluginterfaces/base/funknown.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
