#pragma once

// The VST3 SDK headers our own code includes: the interface base for the interfaces of ours that the
// plug-in offers our host, the audio-processor interfaces the host reaches them through, the editor,
// view and message interfaces through which a test host imposes sizes as a DAW does, and the host,
// stream and unit interfaces through which a test host restores states and reads the program list.
// The SDK's headers trip our shadowing warning; they are not ours to change.
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#endif
#include <pluginterfaces/base/funknown.h>
#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/gui/iplugview.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivsthostapplication.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/ivstunits.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
