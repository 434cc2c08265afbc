#pragma once

// The VST3 SDK's headers trip our shadowing warning; they are not ours to change.
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#endif
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
