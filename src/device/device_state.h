// The device layer's record: the previous uptime sample, the power status record and the
// battery drain statistics.
//
// They are one set of values guarded by samplingLock, the one lock around the sampling pair
// SampleUptime + SamplePowerStatus; the timer and the render thread both sample.
#pragma once

#include <mutex>

#include "device/power.h"
#include "device/uptime.h"
#include "platform/device_ini.h"
#include "platform/memory.h"

namespace bl {

struct DeviceState {
  std::mutex samplingLock;
  UptimeState uptime;
  PowerState power;
  // device.ini as the memory and storage figures read it, parsed again only when it changes.
  DeviceIniCache ini;
  // /proc/meminfo, kept open for the memory figures of every render.
  MemoryStatusReader memoryStatus;
};

}  // namespace bl
