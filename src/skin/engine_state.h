// The engine's state: every layer's record the skin engine works on, gathered in one object
// that lives as long as the loaded library. The host's item state adds the window's own
// objects to it (host/item_state.h); tests make a fresh one each.
//
// Functions below the skin take the records they use (the configuration store, the clock, the
// device record); the interpreter and its command families take the whole engine state.
#pragma once

#include "config/config.h"
#include "device/device_state.h"
#include "online/online_state.h"
#include "platform/clock.h"
#include "platform/diagnostics.h"
#include "platform/files.h"
#include "platform/locale.h"
#include "platform/message_box.h"
#include "skin/skin_state.h"

namespace bl {

struct EngineState {
  // The device this library runs on: its files, its registry-backed settings, its clock.
  DeviceFiles files;
  ConfigStore config;
  Clock clock;

  // Shows the image decoder's error box; null shows none. Not owned; set by the host before
  // the first render.
  MessageBoxLayer* messageBox = nullptr;
  // Hears what the skin engine skipped and why, and which files a render read; null: nobody
  // listens and nothing is checked. Not owned; set by the host before the first render.
  DiagnosticSink* diagnostics = nullptr;
  // The user's date and time names and default formats (FormatDateTime); English until the
  // host reads the user's locale.
  LocaleInfo locale = EnglishLocaleInfo();

  // Power, uptime and battery statistics.
  DeviceState device;

  // The online data: the connection a render's downloads share, the transfer limits, the
  // network layer and the buffer update's observer.
  OnlineState online;
  // The appointment store's session and lists.
  OutlookState outlook;

  // What the host and the engine share, and the skin's own records.
  HostValues host;
  SkinState skin;
};

}  // namespace bl
