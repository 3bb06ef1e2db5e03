#include "ui/devicelook.h"

#include "link/devicestate.h"
#include "model/signtable.h"
#include "model/timetext.h"

DeviceLook DeviceLook::of(const Sign &sign, int channel, qint32 seconds, const DeviceState &device)
{
    // The board's value stays on show, and in the log, when the device is
    // gone or gives no reply; the look says it is not live.
    DeviceLook look;
    look.time = secondsToHhmmss(seconds);
    look.configured = !sign.config.address(channel).isEmpty();
    look.stale = !device.isLive();
    look.gaveUp = device.hasGivenUp();
    return look;
}
