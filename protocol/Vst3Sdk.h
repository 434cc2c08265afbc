#pragma once

// The VST3 SDK headers our own code includes: the interface base for the interfaces of ours that the
// plug-in offers our host, and the audio-processor interfaces the host reaches them through. The
// SDK's headers trip our shadowing warning; they are not ours to change.
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#endif
#include <pluginterfaces/base/funknown.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
